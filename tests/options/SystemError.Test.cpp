#include <gtest/gtest.h>

#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale.h>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>
#include "support/Missing.h"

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

// The C library's English text, whatever the process locale.
std::string EnglishText(int err) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return strerror_l(err, c);
}

// The German locale built into a private folder that LOCPATH points at, so
// that the tests do not depend on the machine's generated locales. Made once
// per process and kept to its end, because the C library keeps the first
// LOCPATH it sees; a child started by a death test finds LOCPATH set and uses
// the parent's folder. Empty when localedef or the German locale source is
// missing.
const std::filesystem::path& PrivateGermanLocale() {
    struct TFolder {
        std::filesystem::path Path;
        bool Owned = false;
        ~TFolder() {
            if (Owned) std::filesystem::remove_all(Path);
        }
    };
    static const TFolder folder = [] {
        TFolder f;
        if (const char* set = std::getenv("LOCPATH"); set != nullptr && *set != '\0') {
            f.Path = set;
            return f;
        }
        char pattern[] = "/tmp/pm-locale-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return f;
        const std::filesystem::path made = pattern;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (made / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::filesystem::remove_all(made);
            return f;
        }
        ::setenv("LOCPATH", made.c_str(), 1);
        f.Path = made;
        f.Owned = true;
        return f;
    }();
    return folder.Path;
}

} // namespace

// The language is decided at the first call, so every row runs in a fresh
// child process with its own environment.
TEST(SystemErrorLanguage, FollowsTheProgramLanguage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (PrivateGermanLocale().empty()) PM_MISSING("localedef or the German locale source (package locales)");
    // Asked without LANGUAGE, which outranks the locale: each death test's
    // child runs this again with the LANGUAGE of its row.
    const char* rowLanguage = std::getenv("LANGUAGE");
    const std::string language = rowLanguage != nullptr ? rowLanguage : "";
    ::unsetenv("LANGUAGE");
    const locale_t de = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "de_DE.UTF-8", locale_t(nullptr));
    const bool german = de != locale_t(nullptr) && std::string(strerror_l(ENOENT, de)) != EnglishText(ENOENT);
    if (de != locale_t(nullptr)) freelocale(de);
    if (rowLanguage != nullptr) ::setenv("LANGUAGE", language.c_str(), 1);
    if (!german) PM_MISSING("the C library's German messages (package libc-l10n)");

    struct TRow {
        const char* Language; // nullptr: unset
        const char* LcAll;
        bool German;
    };
    const TRow rows[] = {
        {"de", nullptr, true},
        {"de_AT:en", nullptr, true},
        {nullptr, "de_CH.UTF-8", true},
        {"en_US", "de_DE.UTF-8", false},
        {"fr", nullptr, false},
        {nullptr, nullptr, false},
    };
    const char* const names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) saved.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    for (const TRow& row : rows) {
        SCOPED_TRACE(std::string("LANGUAGE=") + (row.Language ? row.Language : "(unset)") +
                     " LC_ALL=" + (row.LcAll ? row.LcAll : "(unset)"));
        row.Language ? ::setenv("LANGUAGE", row.Language, 1) : ::unsetenv("LANGUAGE");
        row.LcAll ? ::setenv("LC_ALL", row.LcAll, 1) : ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::unsetenv("LANG");
        EXPECT_EXIT(
            {
                bool ok = true;
                for (int err : {ENOENT, EACCES, ENOSPC}) {
                    const std::string text = pm::platform::SystemErrorText(err);
                    std::fprintf(stderr, "%s\n", text.c_str());
                    ok = ok && (row.German ? text != EnglishText(err) && ValidUtf8(text) &&
                                                 text.find('?') == std::string::npos
                                           : text == EnglishText(err));
                }
                std::exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    for (size_t i = 0; i < saved.size(); ++i)
        saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
}

// German system messages must keep their umlauts. The messages are taken from
// the first call, so this test lives in an executable of its own.
TEST(SystemError, GermanTextsKeepTheirUmlauts) {
    ::setenv("LANGUAGE", "de", 1);
    if (PrivateGermanLocale().empty()) PM_MISSING("localedef or the German locale source (package locales)");

    bool german = false, umlaut = false;
    for (int err : {EINVAL, ENOSPC, ENOMEM, EACCES, ENOENT}) {
        const std::string text = pm::platform::SystemErrorText(err);
        EXPECT_TRUE(ValidUtf8(text)) << text;
        EXPECT_EQ(text.find('?'), std::string::npos) << text;
        german = german || text != std::strerror(err);
        for (char c : text) umlaut = umlaut || static_cast<unsigned char>(c) >= 0x80;
    }
    if (!german) PM_MISSING("the C library's German messages (package libc-l10n)");
    EXPECT_TRUE(umlaut);
}
