#include <gtest/gtest.h>

#include "platform/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

// With LOCPATH set, the C library's newlocale keeps its search-path list for
// good; the leak check of sanitizer builds is not to blame the test.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

} // namespace

// German system messages must keep their umlauts. The German locale is built
// into a private folder so that the test does not depend on the machine's
// generated locales; the messages are taken from the first call, so this test
// lives in an executable of its own.
TEST(SystemError, GermanTextsKeepTheirUmlauts) {
    char pattern[] = "/tmp/pm-locale-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "localedef or the German locale source is not installed";
    }
    ::setenv("LOCPATH", folder.c_str(), 1);

    bool german = false, umlaut = false;
    for (int err : {EINVAL, ENOSPC, ENOMEM, EACCES, ENOENT}) {
        const std::string text = pm::platform::SystemErrorText(err);
        EXPECT_TRUE(ValidUtf8(text)) << text;
        EXPECT_EQ(text.find('?'), std::string::npos) << text;
        german = german || text != std::strerror(err);
        for (char c : text) umlaut = umlaut || static_cast<unsigned char>(c) >= 0x80;
    }
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    if (!german) GTEST_SKIP() << "the C library's German messages are not installed";
    EXPECT_TRUE(umlaut);
}
