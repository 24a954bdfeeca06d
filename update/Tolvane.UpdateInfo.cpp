#include "update/Tolvane.UpdateInfo.h"
#include "base/Translate.h"

#include "base/Ini.h"
#include "base/Text.h"
#include "update/Tolvane.Version.h"

#include <charconv>

namespace pm {
namespace {

std::string LastComponent(std::string_view name) {
    const size_t cut = name.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

} // namespace

std::string FileNameFromUrl(std::string_view url) {
    url = url.substr(0, url.find('?'));
    url = url.substr(0, url.find('#'));
    return LastComponent(url);
}

std::string InstallerFileName(std::string_view fileName) {
    std::string name = LastComponent(fileName);
    if (name == "." || name == ".." || name.find('\0') != std::string::npos) name.clear();
    return name;
}

bool ParseUpdateInfo(std::string_view body, const TUpdateConfig& config, TUpdateInfo& info,
                     std::string& errorText) {
    errorText.clear();
    const TIniFile ini = TIniFile::Parse(body, kForeignIni);
    const char* section = ini.HasSection("UPDATE") ? "UPDATE" : ini.HasSection("NEWS") ? "NEWS" : nullptr;
    if (!section) {
        errorText = Tr("Die Updateinformation enthält weder [UPDATE] noch [NEWS].");
        return false;
    }
    const auto read = [&](const char* key) { return ini.Read(section, key); };
    const auto readInt = [&](const char* key) {
        int32_t v = 0;
        return ParseIntText(read(key), v) ? v : 0;
    };
    info.AppId = read("AppId");
    info.ProductName = read("Name");
    info.Build = readInt("Build");
    info.Version = read("Version");
    info.FileName = read("FileName");
    info.DownloadUrl = read("Url");
    info.NewsUrl = read("NewsUrl");
    info.ReleaseDate = read("ReleaseDate");
    if (info.ReleaseDate.empty()) info.ReleaseDate = read("CurrentDate");
    info.ReleaseUtc = read("ReleaseUtc");
    if (info.ReleaseDate.empty() && Utf8Length(info.ReleaseUtc) >= 10)
        info.ReleaseDate = Utf8Left(info.ReleaseUtc, 10);
    info.SHA256 = read("SHA256");
    info.SetupParameters = read("SetupParameters");
    info.Mandatory = readInt("Mandatory") != 0;
    {
        // Decimal bytes; anything else leaves the size unknown (the cap then
        // falls back to kMaxDownloadBytes).
        const std::string size = read("Size");
        int64_t bytes = 0;
        const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), bytes);
        info.Size = ec == std::errc() && end == size.data() + size.size() && bytes > 0 ? bytes : 0;
    }

    const std::string configuredName = TrimText(config.ProductName);
    if (!configuredName.empty()) info.ProductName = configuredName;
    if (info.FileName.empty()) info.FileName = TrimText(FileNameFromUrl(info.DownloadUrl));

    if (info.Build <= 0) {
        errorText = Tr("Build fehlt oder ist ungültig.");
        return false;
    }
    const std::string configuredId = TrimText(config.AppId);
    if (!info.AppId.empty() && !SameTextAscii(info.AppId, configuredId)) {
        errorText = Tr("Die Updateinformation gehört zu \"") + info.AppId + Tr("\", erwartet wurde \"") + configuredId + "\".";
        return false;
    }
    return true;
}

} // namespace pm
