#pragma once
// The machine-wide proxy file. An administrator may place Proxy.ini under the
// system configuration folder; without an enabled file every update request
// goes out directly, and neither the desktop's proxy settings nor proxy
// environment variables are used.
#include "base/Ini.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pm {

class THttpClient;

// "Tolvane/Proxy/Proxy.ini" below the first absolute entry of
// $XDG_CONFIG_DIRS, or below /etc/xdg when there is none.
std::filesystem::path ProxyIniFileName();

// The parsed file, or nothing when the file or a folder on its path does not
// exist. Any other failure throws pm::Error
// "Die Proxy-Konfiguration "<path>" konnte nicht geöffnet werden. <system message>".
std::optional<TIniFile> OpenProxyIni(const std::filesystem::path& file);

// The checks on [Proxy] Host and Port, on the trimmed texts.
bool ValidProxyHost(std::string_view host);
bool ParseProxyPort(std::string_view text, int32_t& port);

// True with host and port when file enables a valid proxy, false when no
// proxy is configured; throws pm::Error with a German text naming file when
// the file is invalid. Both outputs are cleared first.
bool ReadProxyConfig(const std::filesystem::path& file, std::string& host, int32_t& port);

// Reads file anew and sets client to its proxy or to a direct connection;
// returns whether a proxy from the file is in use. Failures of
// ReadProxyConfig propagate.
bool ApplyProxy(THttpClient& client, const std::filesystem::path& file);

} // namespace pm
