#include "cli/Cli.Arguments.h"
#include "base/Translate.h"

#include "base/Ini.h"
#include "base/Limits.h"
#include "base/Text.h"

#include <algorithm>

namespace pm::cli {
namespace {

std::string Range(const TIntRange& r) { return Fill(Tr("%1 bis %2"), {std::to_string(r.Min), std::to_string(r.Max)}); }

// Options that take a number, each with its range from the table of limits.
struct TNumberOption {
    const char* Name;
    const TIntRange& Limits;
    std::optional<int32_t> TArguments::*Field;
};
const TNumberOption kNumbers[] = {
    {"--profile", limits::Profile, &TArguments::Profile},
    {"--edge", limits::Edge, &TArguments::Edge},
    {"--quality", limits::Quality, &TArguments::Quality},
    {"--limit-kb", limits::LimitKB, &TArguments::LimitKB},
    {"--jobs", limits::Jobs, &TArguments::Jobs},
};

// Switches without a value; a later one overrides an earlier opposite.
struct TSwitch {
    const char* Name;
    void (*Set)(TArguments&);
};
const TSwitch kSwitches[] = {
    {"--sharpen", [](TArguments& a) { a.Sharpen = true; }},
    {"--no-sharpen", [](TArguments& a) { a.Sharpen = false; }},
    {"--exif", [](TArguments& a) { a.Exif = true; }},
    {"--no-exif", [](TArguments& a) { a.Exif = false; }},
    {"--gps", [](TArguments& a) { a.Gps = true; }},
    {"--no-gps", [](TArguments& a) { a.Gps = false; }},
    {"--compact", [](TArguments& a) { a.Compact = true; }},
    {"--no-compact", [](TArguments& a) { a.Compact = false; }},
    {"--no-stamp", [](TArguments& a) { a.NoStamp = true; a.Stamp.reset(); }},
    {"--defaults", [](TArguments& a) { a.Defaults = true; }},
    {"--recursive", [](TArguments& a) { a.Recursive = true; }},
    {"--overwrite", [](TArguments& a) { a.Existing = TExistingCopy::Overwrite; }},
    {"--skip-existing", [](TArguments& a) { a.Existing = TExistingCopy::Skip; }},
    {"--json", [](TArguments& a) { a.Json = true; }},
    {"--help", [](TArguments& a) { a.Help = true; }},
    {"-h", [](TArguments& a) { a.Help = true; }},
    {"--version", [](TArguments& a) { a.Version = true; }},
};

// Options that take a text; an empty text is refused with the message.
struct TTextOption {
    const char* Name;
    const char* EmptyMessage;
    void (*Set)(TArguments&, const std::string&);
};
const TTextOption kTexts[] = {
    {"--stamp", TrNoop("--stamp braucht einen Text"), [](TArguments& a, const std::string& v) { a.Stamp = v; a.NoStamp = false; }},
    {"--out", TrNoop("--out braucht einen Ordner"), [](TArguments& a, const std::string& v) { a.OutDir = v; }},
    {"--files-from", TrNoop("--files-from braucht eine Datei oder -"),
     [](TArguments& a, const std::string& v) { a.Inputs.push_back({v, true}); }},
};

// Numbers are read as the settings file reads them (so "+-5" is no number),
// but a number outside its range is refused instead of forced into it: a
// script that asks for quality 500 has a fault it should hear about.
int32_t ParseNumber(const TNumberOption& option, const std::string& text) {
    const std::optional<int32_t> value = ParseIniInteger(text);
    if (!value) throw UsageError(std::string(option.Name) + Tr(" erwartet eine ganze Zahl, nicht \"") + text + "\"");
    if (!option.Limits.Contains(*value))
        throw UsageError(Fill(Tr("%1 %2 liegt nicht im Bereich %3"), {option.Name, text, Range(option.Limits)}));
    return *value;
}

template <typename T, size_t N>
const T* Find(const T (&table)[N], const std::string& name) {
    const auto it = std::find_if(std::begin(table), std::end(table), [&](const T& o) { return name == o.Name; });
    return it == std::end(table) ? nullptr : it;
}

// One option at args[i], advancing i past its value.
void ParseOption(const std::vector<std::string>& args, size_t& i, TArguments& out) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
    }
    const auto value = [&]() -> std::string {
        if (inlineValue) return *inlineValue;
        if (i + 1 >= args.size()) throw UsageError(name + Tr(" braucht einen Wert"));
        return args[++i];
    };

    if (const TNumberOption* o = Find(kNumbers, name)) {
        out.*(o->Field) = ParseNumber(*o, value());
    } else if (const TTextOption* o = Find(kTexts, name)) {
        const std::string text = value();
        if (text.empty()) throw UsageError(Tr(o->EmptyMessage));
        o->Set(out, text);
    } else if (const TSwitch* o = Find(kSwitches, name)) {
        if (inlineValue) throw UsageError(name + Tr(" nimmt keinen Wert"));
        o->Set(out);
    } else {
        throw UsageError(Tr("unbekannte Option ") + name);
    }
}

void CheckCombinations(const TArguments& a) {
    if (a.Existing != TExistingCopy::Number && !a.OutDir)
        throw UsageError(Fill(Tr("%1 gilt nur mit --out"),
                              {a.Existing == TExistingCopy::Overwrite ? "--overwrite" : "--skip-existing"}));
    const size_t fromStdin =
        size_t(std::count_if(a.Inputs.begin(), a.Inputs.end(), [](const auto& in) { return in.List && in.Text == "-"; }));
    if (fromStdin > 1) throw UsageError(Tr("--files-from - darf nur einmal stehen"));
}

} // namespace

TArguments ParseArguments(const std::vector<std::string>& args) {
    TArguments out;
    bool filesOnly = false;
    bool overwrite = false, skip = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.empty()) throw UsageError(Tr("leerer Dateiname"));
        if (filesOnly || arg[0] != '-') {
            out.Inputs.push_back({arg, false});
        } else if (arg == "--") {
            filesOnly = true;
        } else if (arg == "-") {
            // A script that means the standard input says so; a file of that
            // name is still reachable as ./- or after --.
            throw UsageError(Tr("- ist kein Dateiname; eine Liste von der Standardeingabe liest --files-from -"));
        } else {
            ParseOption(args, i, out);
            overwrite = overwrite || out.Existing == TExistingCopy::Overwrite;
            skip = skip || out.Existing == TExistingCopy::Skip;
        }
    }
    if (overwrite && skip) throw UsageError(Tr("--overwrite und --skip-existing schließen sich aus"));
    CheckCombinations(out);
    return out;
}

void ApplyArguments(const TArguments& a, TOptions& options) {
    if (a.Profile) options.Selected = *a.Profile;
    TResizeProfile& p = options.Profiles[size_t(limits::Profile.Clamp(options.Selected))];
    if (a.Edge) p.Edge = *a.Edge;
    if (a.Quality) p.Quality = *a.Quality;
    if (a.LimitKB) p.LimitKB = *a.LimitKB;
    if (a.Sharpen) p.Sharpen = *a.Sharpen;
    if (a.Exif) p.KeepExif = *a.Exif;
    if (a.Gps) p.KeepGPS = *a.Gps;
    if (!p.KeepExif) p.KeepGPS = false; // the GPS position travels only with the camera fields
    if (a.Compact) p.Compact = *a.Compact;
    if (a.NoStamp) p.Stamp.Enabled = false;
    if (a.Stamp) {
        p.Stamp.Enabled = true;
        p.Stamp.Caption = Utf8Left(*a.Stamp, limits::CaptionChars);
    }
    // A script passes folders relative to where it runs; the fixed-folder
    // rules then apply to the absolute form.
    options.FixedFolder = a.OutDir.has_value();
    options.Directory = a.OutDir ? std::filesystem::absolute(*a.OutDir).string() : std::string();
}

std::string UsageText() {
    return Fill(Tr("Aufruf: photominify-cli [OPTIONEN] DATEI|ORDNER…\n"
                   "Macht verkleinerte Kopien der Bilder mit den Einstellungen des Programms.\n"
                   "\n"
                   "  --defaults          eingebaute Vorgaben statt der Einstellungsdatei\n"
                   "  --profile N         Profil %1 (Vorgabe: das gewählte Profil)\n"
                   "  --edge PX           längste Seite in Pixeln (%2)\n"
                   "  --quality Q         JPEG-Qualität (%3)\n"
                   "  --limit-kb K        größte Dateigröße in KB (%4), 0 = ohne Grenze\n"
                   "  --sharpen           nachschärfen             --no-sharpen  nicht nachschärfen\n"
                   "  --exif              Kameradaten übernehmen   --no-exif     keine Kameradaten\n"
                   "  --gps               auch die GPS-Position (nur mit Kameradaten)\n"
                   "  --no-gps            keine GPS-Position\n"
                   "  --compact           kleinere Dateien bei gleichem Bildeindruck (langsamer)\n"
                   "  --no-compact        Standardkodierung\n"
                   "  --stamp TEXT        Wasserzeichen mit diesem Text\n"
                   "  --no-stamp          kein Wasserzeichen\n"
                   "  --out DIR           in diesen Ordner schreiben statt in einen temporären\n"
                   "  --overwrite         vorhandene Kopie in DIR ersetzen (nur mit --out)\n"
                   "  --skip-existing     Bild mit vorhandener Kopie in DIR auslassen (nur mit --out)\n"
                   "                      (sonst: nummerierte Namen in der Reihenfolge der Eingabe)\n"
                   "  --recursive         Ordner mit Unterordnern durchsuchen, Bilder nach Namen\n"
                   "  --files-from LISTE  Dateinamen zeilenweise aus LISTE, - = Standardeingabe\n"
                   "  --jobs N            N Bilder gleichzeitig (%5; Vorgabe: 1 oder 2)\n"
                   "  --json              eine JSON-Zeile je Bild\n"
                   "  --help              diese Hilfe              --version     Programmversion\n"
                   "\n"
                   "Jede Ergebniszeile erscheint, sobald ihr Bild und alle davor fertig sind.\n"
                   "Fehler stehen auf der Standardfehlerausgabe (mit --json in der JSON-Zeile).\n"
                   "Exit-Status: 0 alle Kopien erstellt, 1 mindestens ein Bild fehlgeschlagen,\n"
                   "2 Aufruffehler oder Verarbeitung nicht gestartet, 130 abgebrochen.\n"),
                {Range(limits::Profile), Range(limits::Edge), Range(limits::Quality), Range(limits::LimitKB),
                 Range(limits::Jobs)});
}

} // namespace pm::cli
