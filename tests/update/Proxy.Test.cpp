/*
 * Checks how the proxy settings are read from an INI file, which values are refused with which
 * message, and where the file is looked for. The value tests go through Outcome, which writes the
 * text to a fresh temporary file and folds result, cleared outputs and error into one string to
 * compare. The last two tests call the functions directly, since they depend on the file system
 * and the environment.
 */
#include <gtest/gtest.h>

#include "support/TestServer.h"
#include "base/Error.h"
#include "update/Tolvane.Proxy.h"

#include <cstring>

#include <cstdlib>

using namespace pm;
using pmtest::TTempDir;
using pmtest::WriteFile;

namespace {

// These texts follow the quoted file name in the error and are compared whole, so a change of
// wording has to be made here too.
const std::string kEnabledMsg = " muss [Proxy] Enabled auf 0 oder 1 gesetzt sein.";
const std::string kHostMsg = " muss [Proxy] Host einen Rechnernamen oder eine IP-Adresse enthalten. "
                             "IPv6-Adressen werden in eckigen Klammern angegeben.";
const std::string kPortMsg = " muss [Proxy] Port zwischen 1 und 65535 liegen.";

// ReadProxyConfig over a file with the given text: the error message, or
// "host:port", or "direct".
std::string Outcome(const std::string& text) {
    TTempDir dir;
    const auto file = dir.Path() / "Proxy.ini";
    WriteFile(file, text);
    // Neither value is a valid leftover: a false return must have reset them to "" and 0, or the
    // outcome is "not cleared".
    std::string host = "stale";
    int32_t port = 99;
    try {
        if (!ReadProxyConfig(file, host, port)) return host.empty() && port == 0 ? "direct" : "not cleared";
        return host + ":" + std::to_string(port);
    } catch (const Error& e) {
        const std::string prefix = "In \"" + file.string() + "\"";
        const std::string what = e.what();
        // rfind with position 0 tests only the start of the text.
        return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : "bad prefix: " + what;
    }
}

std::string WithHost(const std::string& host) { return "[Proxy]\nEnabled=1\nHost=" + host + "\nPort=3128\n"; }
std::string WithPort(const std::string& port) { return "[Proxy]\nEnabled=1\nHost=gw\nPort=" + port + "\n"; }

} // namespace

// With Enabled=0 the bad Host and Port in the first case go unreported. Enabled itself is
// required: an empty file or one without [Proxy] is an error, not a direct connection.
TEST(UpdateProxy, EnabledValues) {
    struct Case {
        std::string text, outcome;
    } cases[] = {
        {"[Proxy]\nEnabled=0\nHost=-bad\nPort=0\n", "direct"},
        {"[proxy]\nenabled = 1 \nhost=gw\nport=3128\n", "gw:3128"},
        {"", kEnabledMsg},
        {"[Proxy]\nHost=gw\nPort=3128\n", kEnabledMsg},
        {"[Proxy]\nEnabled=true\nHost=gw\nPort=3128\n", kEnabledMsg},
        {"[Proxy]\nEnabled=\nHost=gw\nPort=3128\n", kEnabledMsg},
        {"[Other]\nEnabled=0\n", kEnabledMsg},
    };
    for (const Case& c : cases) EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
}

TEST(UpdateProxy, HostValues) {
    for (const char* ok : {"gateway.intern", "10.0.0.1", "_proxy", "[fe80::1]", "[::ffff:10.0.0.1]", "a-b_c.d"})
        EXPECT_EQ(Outcome(WithHost(ok)), std::string(ok) + ":3128") << ok;
    // IPv6 needs its brackets, a port or scheme doesn't belong in Host, and the word "direct" is
    // refused in any case of letters.
    for (const char* bad : {"-proxy", "proxy:8080", "::1", "", "direct", "DiReCt", "[]", "[fe80::1", "[g::1]",
                            "http://gw", "gw/x", "g w", ".gw"})
        EXPECT_EQ(Outcome(WithHost(bad)), kHostMsg) << bad;
}

TEST(UpdateProxy, PortValues) {
    struct Case {
        const char* port;
        const char* outcome;
    } ok[] = {{"08080", "gw:8080"}, {"  3128  ", "gw:3128"}, {"1", "gw:1"}, {"65535", "gw:65535"}};
    for (const Case& c : ok) EXPECT_EQ(Outcome(WithPort(c.port)), c.outcome) << c.port;
    // 99999999999 doesn't fit in 32 bits and must give the range message too, not wrap round to
    // some valid port.
    for (const char* bad : {"0", "65536", "+3128", "3128abc", "", "-1", "99999999999", "0x50", "31 28"})
        EXPECT_EQ(Outcome(WithPort(bad)), kPortMsg) << bad;
}

TEST(UpdateProxy, MissingAndUnreadableFiles) {
    TTempDir dir;
    std::string host;
    int32_t port = 0;
    EXPECT_FALSE(ReadProxyConfig(dir.Path() / "Tolvane" / "Proxy" / "Proxy.ini", host, port));
    WriteFile(dir.Path() / "file", "x");
    // Here a parent is a plain file, so the path can't exist; that counts as a missing file, not
    // as an error.
    EXPECT_FALSE(ReadProxyConfig(dir.Path() / "file" / "Proxy.ini", host, port)) << "a file on the path";

    const auto folder = dir.Path() / "Proxy.ini";
    std::filesystem::create_directory(folder);
    try {
        ReadProxyConfig(folder, host, port);
        ADD_FAILURE() << "a folder named Proxy.ini must not read as a file";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Die Proxy-Konfiguration \"" + folder.string() +
                                             "\" konnte nicht geöffnet werden. " + std::strerror(EISDIR));
    }
}

TEST(UpdateProxy, FileLocationFollowsXdgConfigDirs) {
    const char* saved = std::getenv("XDG_CONFIG_DIRS");
    // Copied because setenv and unsetenv may invalidate the pointer from getenv. Afterwards saved
    // only tells unset from empty.
    const std::string restore = saved ? saved : "";
    struct Case {
        const char* value; // null: unset
        const char* path;
    } cases[] = {
        {nullptr, "/etc/xdg/Tolvane/Proxy/Proxy.ini"},
        {"", "/etc/xdg/Tolvane/Proxy/Proxy.ini"},
        {"/opt/conf:/etc/xdg", "/opt/conf/Tolvane/Proxy/Proxy.ini"},
        {"relative:/srv/c", "/srv/c/Tolvane/Proxy/Proxy.ini"},
    };
    // The first absolute entry wins: "relative:/srv/c" skips to /srv/c. Unset and empty both fall
    // back to /etc/xdg.
    for (const Case& c : cases) {
        if (c.value) setenv("XDG_CONFIG_DIRS", c.value, 1);
        else unsetenv("XDG_CONFIG_DIRS");
        EXPECT_EQ(ProxyIniFileName(), c.path) << (c.value ? c.value : "(unset)");
    }
    if (saved) setenv("XDG_CONFIG_DIRS", restore.c_str(), 1);
    else unsetenv("XDG_CONFIG_DIRS");
}
