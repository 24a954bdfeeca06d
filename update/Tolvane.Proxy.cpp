#include "update/Tolvane.Proxy.h"
#include "base/Translate.h"

#include "base/Error.h"
#include "base/Text.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "update/Tolvane.Http.h"

namespace pm {
namespace {

[[noreturn]] void ThrowOpenFailure(const std::filesystem::path& file, const std::error_code& ec) {
    throw Error(Tr("Die Proxy-Konfiguration \"") + file.string() + Tr("\" konnte nicht geöffnet werden. ") + ec.message(),
                "errno " + std::to_string(ec.value()));
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsHexOrSeparator(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

} // namespace

std::filesystem::path ProxyIniFileName() { return platform::MachineConfigBase() / "Tolvane" / "Proxy" / "Proxy.ini"; }

std::optional<TIniFile> OpenProxyIni(const std::filesystem::path& file) {
    std::error_code ec;
    platform::TFileReader reader;
    if (!reader.Open(file, ec)) {
        if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return std::nullopt;
        ThrowOpenFailure(file, ec);
    }
    std::string bytes;
    char buffer[8192];
    while (const size_t n = reader.Read(buffer, sizeof buffer, ec)) bytes.append(buffer, n);
    if (ec) ThrowOpenFailure(file, ec); // e.g. a folder named Proxy.ini: EISDIR
    return TIniFile::Parse(bytes, kForeignIni);
}

bool ValidProxyHost(std::string_view host) {
    if (host.empty() || SameTextAscii(host, "direct")) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (const char c : host.substr(1, host.size() - 2))
            if (!IsHexOrSeparator(c)) return false;
        return true;
    }
    if (!IsNameChar(host.front())) return false;
    for (const char c : host)
        if (!IsNameChar(c) && c != '.' && c != '-') return false;
    return true;
}

bool ParseProxyPort(std::string_view text, int32_t& port) {
    port = 0;
    if (text.empty()) return false;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 0x7FFFFFFF) return false;
    }
    if (value < 1 || value > 65535) return false;
    port = int32_t(value);
    return true;
}

bool ReadProxyConfig(const std::filesystem::path& file, std::string& host, int32_t& port) {
    host.clear();
    port = 0;
    const std::optional<TIniFile> ini = OpenProxyIni(file);
    const std::string enabled = ini ? ini->Read("Proxy", "Enabled") : std::string("0");
    if (enabled == "0") return false;
    const std::string name = "\"" + file.string() + "\"";
    if (enabled != "1") throw Error("In " + name + Tr(" muss [Proxy] Enabled auf 0 oder 1 gesetzt sein."));

    const std::string h = ini->Read("Proxy", "Host");
    if (!ValidProxyHost(h))
        throw Error("In " + name + Tr(" muss [Proxy] Host einen Rechnernamen oder eine IP-Adresse enthalten. "
                    "IPv6-Adressen werden in eckigen Klammern angegeben."));
    int32_t p = 0;
    if (!ParseProxyPort(ini->Read("Proxy", "Port"), p))
        throw Error("In " + name + Tr(" muss [Proxy] Port zwischen 1 und 65535 liegen."));
    host = h;
    port = p;
    return true;
}

bool ApplyProxy(THttpClient& client, const std::filesystem::path& file) {
    std::string host;
    int32_t port = 0;
    const bool useProxy = ReadProxyConfig(file, host, port);
    if (useProxy) client.SetProxy(host, port);
    else client.SetDirect();
    return useProxy;
}

} // namespace pm
