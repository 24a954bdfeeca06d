#pragma once
// The configuration of an updater and the update information the server
// returns, with the rules that turn the information text into a record.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pm {

struct TUpdateConfig {
    std::string AppId;          // program on the update server; names the download folder and user agent
    std::string InformationUrl; // absolute https address of the update information
    std::string CurrentVersion; // installed version, e.g. "9.0.0.0"
    int32_t CurrentBuild = 0;   // VersionToBuild(CurrentVersion)
    std::string ProductName;
    bool ShowNoUpdateMessage = false;
    bool ShowErrors = false;
    bool OpenNews = false;
    bool AutomaticCheck = false;
    bool SilentErrors = false;

    // Where the transport looks, for tests and staging; empty = the system's
    // places. Trust can only be added here, verification is never switched off.
    std::filesystem::path ProxyIniFile; // empty: ProxyIniFileName()
    std::string CaFile;                 // PEM certificate authorities instead of the system store
};

struct TUpdateInfo {
    std::string AppId;
    std::string ProductName;
    int32_t Build = 0;
    std::string Version;
    std::string FileName;
    std::string DownloadUrl;
    std::string NewsUrl;
    std::string ReleaseDate;
    std::string ReleaseUtc;
    std::string SHA256;
    std::string SetupParameters;
    bool Mandatory = false;
    int64_t Size = 0; // bytes of the installer; 0 = not given

    bool operator==(const TUpdateInfo&) const = default;
};

// Reads the information text (raw bytes, any encoding DecodeText reads) from
// [UPDATE], or from [NEWS] when [UPDATE] is missing, into info. False with a
// German errorText when the text has no such section, no valid Build, or
// belongs to another AppId; info keeps what was read up to then.
bool ParseUpdateInfo(std::string_view body, const TUpdateConfig& config, TUpdateInfo& info,
                     std::string& errorText);

// The name after the last "\", "/" or ":" of url, cut before "?" and "#".
// A url ending in "/" gives an empty name.
std::string FileNameFromUrl(std::string_view url);

// The installer's file name inside the download folder: the last component of
// fileName after "\", "/" or ":". Empty (= refused) when that is empty, "."
// or "..", or holds a NUL byte, so a name from the server can't leave the folder.
std::string InstallerFileName(std::string_view fileName);

} // namespace pm
