#include "cli/Cli.Arguments.h"

#include "base/Ini.h"
#include "base/Limits.h"
#include "base/Text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace pm::cli {

const char* const kUsage =
    "Aufruf: photominify-cli [OPTIONEN] DATEI…\n"
    "Macht verkleinerte Kopien der Bilder mit den Einstellungen des Programms.\n"
    "\n"
    "  --profile N      Profil 0 bis 3 (Vorgabe: das gewählte Profil)\n"
    "  --edge PX        längste Seite in Pixeln (64 bis 16000)\n"
    "  --quality Q      JPEG-Qualität (40 bis 100)\n"
    "  --limit-kb K     größte Dateigröße in KB, 0 = ohne Grenze\n"
    "  --sharpen        nachschärfen          --no-sharpen   nicht nachschärfen\n"
    "  --exif           Kameradaten übernehmen\n"
    "  --gps            auch die GPS-Position übernehmen (nur mit Kameradaten)\n"
    "  --stamp TEXT     Wasserzeichen mit diesem Text\n"
    "  --out DIR        in diesen Ordner schreiben statt in einen temporären\n"
    "  --json           eine JSON-Zeile je Bild\n"
    "  --help           diese Hilfe           --version      Programmversion\n"
    "\n"
    "Exit-Status: 0 alle Kopien erstellt, 1 mindestens ein Bild fehlgeschlagen,\n"
    "2 Aufruffehler oder Verarbeitung nicht gestartet, 130 abgebrochen.\n";

namespace {

// Numbers are read as the settings file reads them, so the range corrections
// that follow give the same values as a hand-edited settings file would.
int32_t ParseInteger(const std::string& option, const std::string& text) {
    const std::optional<int32_t> value = ParseIniInteger(text);
    if (!value) throw UsageError(option + " erwartet eine ganze Zahl, nicht \"" + text + "\"");
    return *value;
}

} // namespace

TArguments ParseArguments(const std::vector<std::string>& args, TOptions& options) {
    TArguments out;
    // Profile values are collected first and applied to the chosen profile
    // at the end, so "--edge 800 --profile 0" changes profile 0.
    bool edgeSet = false, qualitySet = false, limitSet = false, sharpenSet = false;
    int32_t edge = 0, quality = 0, limit = 0;
    bool sharpen = false, exif = false, gps = false, stampSet = false;
    std::string stamp, outDir;
    bool outSet = false, filesOnly = false;

    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (filesOnly || arg.empty() || arg[0] != '-' || arg == "-") {
            if (arg.empty()) throw UsageError("leerer Dateiname");
            out.Files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        std::string inlineValue;
        bool hasInline = false;
        if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg.resize(eq);
            hasInline = true;
        }
        const auto value = [&]() -> std::string {
            if (hasInline) return inlineValue;
            if (i + 1 >= args.size()) throw UsageError(arg + " braucht einen Wert");
            return args[++i];
        };
        const auto noValue = [&] {
            if (hasInline) throw UsageError(arg + " nimmt keinen Wert");
        };

        if (arg == "--profile") {
            options.Selected = limits::Profile.Clamp(ParseInteger(arg, value()));
        } else if (arg == "--edge") {
            edge = limits::Edge.Clamp(ParseInteger(arg, value()));
            edgeSet = true;
        } else if (arg == "--quality") {
            quality = limits::Quality.Clamp(ParseInteger(arg, value()));
            qualitySet = true;
        } else if (arg == "--limit-kb") {
            limit = limits::LimitKB.Clamp(ParseInteger(arg, value()));
            limitSet = true;
        } else if (arg == "--sharpen" || arg == "--no-sharpen") {
            noValue();
            sharpen = arg == "--sharpen";
            sharpenSet = true;
        } else if (arg == "--exif") {
            noValue();
            exif = true;
        } else if (arg == "--gps") {
            noValue();
            gps = true;
        } else if (arg == "--stamp") {
            stamp = value();
            if (stamp.empty()) throw UsageError("--stamp braucht einen Text");
            stampSet = true;
        } else if (arg == "--out") {
            outDir = value();
            if (outDir.empty()) throw UsageError("--out braucht einen Ordner");
            outSet = true;
        } else if (arg == "--json") {
            noValue();
            out.Json = true;
        } else if (arg == "--help" || arg == "-h") {
            noValue();
            out.Help = true;
        } else if (arg == "--version") {
            noValue();
            out.Version = true;
        } else {
            throw UsageError("unbekannte Option " + arg);
        }
    }

    TResizeProfile& p = options.Profiles[size_t(std::clamp(options.Selected, 0, 3))];
    if (edgeSet) p.Edge = edge;
    if (qualitySet) p.Quality = quality;
    if (limitSet) p.LimitKB = limit;
    if (sharpenSet) p.Sharpen = sharpen;
    if (exif) p.KeepExif = true;
    if (gps) p.KeepGPS = true;
    if (!p.KeepExif) p.KeepGPS = false; // the GPS position travels only with the camera fields
    if (stampSet) {
        p.Stamp.Enabled = true;
        p.Stamp.Caption = Utf8Left(stamp, limits::CaptionChars);
    }
    // A script passes folders relative to where it runs; the fixed-folder
    // rules then apply to the absolute form.
    options.FixedFolder = outSet;
    options.Directory = outSet ? std::filesystem::absolute(outDir).string() : std::string();
    return out;
}

} // namespace pm::cli
