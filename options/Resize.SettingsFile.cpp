#include "options/Resize.Folders.h"
#include "base/Ini.h"
#include "base/Limits.h"
#include "base/Text.h"
#include "options/Resize.Options.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>

namespace pm {
namespace {

constexpr const char* kProgram = "Programm";

std::string ProfileSection(size_t index) { return "Profil" + std::to_string(index); }

class TReader {
public:
    TReader(const TIniFile& ini, std::string section) : FIni(ini), FSection(std::move(section)) {}

    std::optional<int32_t> Number(const char* key) const {
        const std::string* v = FIni.Find(FSection, key);
        return v == nullptr ? std::nullopt : ParseIniInteger(*v);
    }
    int32_t Int(const char* key, int32_t fallback, TIntRange range) const {
        const std::optional<int32_t> v = Number(key);
        return v ? range.Clamp(*v) : fallback;
    }
    bool Bool(const char* key, bool fallback) const {
        const std::optional<int32_t> v = Number(key);
        return v ? *v != 0 : fallback;
    }
    std::string Str(const char* key, const std::string& fallback) const {
        const std::string* v = FIni.Find(FSection, key);
        return v == nullptr ? fallback : *v;
    }

private:
    const TIniFile& FIni;
    std::string FSection;
};

class TWriter {
public:
    TWriter(TIniFile& ini, std::string section) : FIni(ini), FSection(std::move(section)) {}
    void Int(const char* key, int64_t value) { FIni.Set(FSection, key, std::to_string(value)); }
    void Bool(const char* key, bool value) { FIni.Set(FSection, key, value ? "1" : "0"); }
    void Str(const char* key, const std::string& value) { FIni.Set(FSection, key, value); }

private:
    TIniFile& FIni;
    std::string FSection;
};

std::string NamePart(const std::string& text) { return Utf8Left(CleanNamePart(text), limits::NamePartChars); }

// A text that follows the language while it is the default: the file holds
// the German source, which reads as its translation, and the translation is
// written back as the source. Anything else is the user's own text.
std::string FromFile(const std::string& stored, const char* source) { return stored == source ? Tr(source) : stored; }
std::string ToFile(const std::string& text, const char* source) { return text == Tr(source) ? source : text; }

} // namespace

void TOptions::Load() {
    Defaults();
    const std::optional<std::string> text = platform::ReadWholeFile(SettingsFileName());
    const TIniFile ini = text ? TIniFile::Parse(*text, kSettingsIni) : TIniFile(kSettingsIni);
    TOptions defaults;
    defaults.Defaults();

    const TReader p(ini, kProgram);
    Selected = p.Int("Profil", 1, limits::Profile);
    const int32_t days = p.Int("Tage", 1, {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()});
    Days = days == 1 || days == 3 || days == 7 ? days : 1;
    Action = TShareAction(p.Int("Aktion", 0, {0, 2}));
    After = TAfterAction(p.Int("Danach", 0, {0, 2}));
    FixedFolder = p.Bool("FesterOrdner", false);
    Directory = p.Str("Ordner", "");
    Prefix = NamePart(p.Str("Praefix", ""));
    Suffix = NamePart(p.Str("Suffix", ""));
    AutoUpdate = p.Bool("AutoUpdate", true);

    for (size_t i = 0; i < Profiles.size(); ++i) {
        const TResizeProfile& def = defaults.Profiles[i];
        TResizeProfile& pr = Profiles[i];
        const TReader r(ini, ProfileSection(i));
        pr.Name = Utf8Left(FromFile(r.Str("Name", kDefaultProfileNames[i]), kDefaultProfileNames[i]),
                           limits::ProfileNameChars);
        pr.Edge = r.Int("Pixel", def.Edge, limits::Edge);
        pr.Quality = r.Int("JPEG", def.Quality, limits::Quality);
        pr.LimitKB = r.Int("LimitKB", 0, limits::LimitKB);
        pr.Sharpen = r.Bool("Schaerfen", false);
        pr.KeepExif = r.Bool("Kamera", false);
        pr.KeepGPS = pr.KeepExif && r.Bool("GPS", false);
        pr.Stamp.Enabled = r.Bool("Wasserzeichen", def.Stamp.Enabled);
        pr.Stamp.Caption = Utf8Left(FromFile(r.Str("Text", kDefaultCaption), kDefaultCaption), limits::CaptionChars);
        pr.Stamp.Typeface = r.Str("Schrift", kDefaultTypeface);
        if (pr.Stamp.Typeface == kLegacyDefaultTypeface) pr.Stamp.Typeface = kDefaultTypeface;
        const std::optional<int32_t> color = r.Number("Farbe");
        pr.Stamp.Color = color ? uint32_t(*color) & 0xFFFFFFu : 0xFFFFFFu;
        pr.Stamp.Position = r.Int("Position", def.Stamp.Position, limits::StampPosition);
        pr.Stamp.Opacity = r.Int("Deckkraft", 50, limits::StampOpacity);
        pr.Stamp.Percent = r.Int("Schrifthoehe", 5, limits::StampPercent);
        pr.Stamp.Margin = r.Int("Rand", 3, limits::StampMargin);
        pr.Stamp.Shadow = r.Bool("Schatten", true);
        pr.Compact = r.Bool("Kompakt", false);
    }
}

void TOptions::Save() const {
    const std::filesystem::path folder = AppDataFolder();
    // A folder that cannot be made shows up as the write's own error below.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);

    TIniFile ini(kSettingsIni);
    TWriter p(ini, kProgram);
    p.Int("Profil", Selected);
    p.Int("Tage", Days);
    p.Int("Aktion", Action);
    p.Int("Danach", After);
    p.Bool("FesterOrdner", FixedFolder);
    p.Str("Ordner", Directory);
    p.Str("Praefix", Prefix);
    p.Str("Suffix", Suffix);
    p.Bool("AutoUpdate", AutoUpdate);
    for (size_t i = 0; i < Profiles.size(); ++i) {
        const TResizeProfile& pr = Profiles[i];
        TWriter w(ini, ProfileSection(i));
        w.Str("Name", ToFile(pr.Name, kDefaultProfileNames[i]));
        w.Int("Pixel", pr.Edge);
        w.Int("JPEG", pr.Quality);
        w.Int("LimitKB", pr.LimitKB);
        w.Bool("Schaerfen", pr.Sharpen);
        w.Bool("Kamera", pr.KeepExif);
        w.Bool("GPS", pr.KeepGPS && pr.KeepExif);
        w.Bool("Wasserzeichen", pr.Stamp.Enabled);
        w.Str("Text", ToFile(pr.Stamp.Caption, kDefaultCaption));
        w.Str("Schrift", pr.Stamp.Typeface);
        w.Int("Farbe", pr.Stamp.Color & 0xFFFFFFu);
        w.Int("Position", pr.Stamp.Position);
        w.Int("Deckkraft", pr.Stamp.Opacity);
        w.Int("Schrifthoehe", pr.Stamp.Percent);
        w.Int("Rand", pr.Stamp.Margin);
        w.Bool("Schatten", pr.Stamp.Shadow);
        w.Bool("Kompakt", pr.Compact);
    }
    platform::WriteFileAtomic(folder / "photoMinify.ini", ini.Text());
}

} // namespace pm
