#pragma once
// The options record: four resize profiles, the current profile and the output
// options. A plain value: every batch and the settings dialog work on copies.
#include "base/Translate.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace pm {

enum TShareAction : int32_t { saCopy = 0, saMail = 1, saFolder = 2 };
enum TAfterAction : int32_t { aaStay = 0, aaMinimize = 1, aaClose = 2 };

// Labels in list order, as the settings dialog shows them.
inline constexpr std::array<const char*, 3> kShareActionLabels = {
    TrNoop("In die Zwischenablage"), TrNoop("Als E-Mail-Anhang"), TrNoop("Ordner öffnen")};
inline constexpr std::array<const char*, 3> kAfterActionLabels = {
    TrNoop("Fenster offen lassen"), TrNoop("Minimieren"), TrNoop("Beenden")};
inline constexpr std::array<int32_t, 3> kCleanupDays = {1, 3, 7};
inline constexpr std::array<const char*, 3> kCleanupDayLabels = {TrNoop("24 Stunden"), TrNoop("3 Tagen"), TrNoop("7 Tagen")};
inline constexpr std::array<const char*, 9> kStampPositionLabels = {
    TrNoop("Oben links"),  TrNoop("Oben mittig"), TrNoop("Oben rechts"),  TrNoop("Mitte links"), TrNoop("Mitte"),
    TrNoop("Mitte rechts"), TrNoop("Unten links"), TrNoop("Unten mittig"), TrNoop("Unten rechts")};

// Defaults that follow the user's language: stored in the settings file in
// their German source form, so that a default the user never changed reads
// as the translation of whatever language the program runs in.
inline constexpr std::array<const char*, 4> kDefaultProfileNames = {TrNoop("Klein"), TrNoop("Normal"), TrNoop("Groß"),
                                                                    TrNoop("Kleinanzeigen")};
inline constexpr const char* kDefaultCaption = TrNoop("Privatverkauf");
// fontconfig's default sans face, whatever the system has; the watermark's
// text renderer resolves the name through fontconfig.
inline constexpr const char* kDefaultTypeface = "sans-serif";
// The default of earlier versions, a Windows face; read as the default.
inline constexpr const char* kLegacyDefaultTypeface = "Segoe UI";

struct TStamp {
    bool Enabled = false;
    bool Shadow = false;
    std::string Caption;  // UTF-8, at most 140 characters
    std::string Typeface; // font family name
    uint32_t Color = 0;   // plain RGB: red bits 0..7, green 8..15, blue 16..23
    int32_t Position = 0; // 0..8: row = Position / 3, column = Position % 3
    int32_t Opacity = 0;  // 1..100 percent
    int32_t Percent = 0;  // 1..25 percent of the shorter image side
    int32_t Margin = 0;   // 0..20 percent of the shorter image side

    bool operator==(const TStamp&) const = default;
};

struct TResizeProfile {
    std::string Name;    // UTF-8, 1..28 characters
    int32_t Edge = 0;    // 64..16000
    int32_t Quality = 0; // 40..100
    int32_t LimitKB = 0; // 0..99999, 0 = no limit
    bool Sharpen = false;
    bool KeepExif = false;
    bool KeepGPS = false; // only while KeepExif
    bool Compact = false; // smaller copies of the same look, slower to encode
    TStamp Stamp;

    bool operator==(const TResizeProfile&) const = default;
};

struct TOptions {
    std::array<TResizeProfile, 4> Profiles;
    int32_t Selected = 0; // 0..3
    int32_t Days = 0;     // 1, 3 or 7
    TShareAction Action = saCopy;
    TAfterAction After = aaStay;
    bool FixedFolder = false;
    bool AutoUpdate = false;
    std::string Directory;
    std::string Prefix; // at most 40 characters, CleanNamePart-clean
    std::string Suffix; // as Prefix

    bool operator==(const TOptions&) const = default;

    // Factory defaults: everything cleared first, then the documented values.
    void Defaults();
    // Copy of the profile at Selected.
    TResizeProfile Current() const;
    // Reads the settings file; starts with Defaults() and never writes.
    void Load();
    // Writes the whole record to the settings file in one replacing step.
    void Save() const;
};

// Size of a copy for a longest edge: never enlarges, never below 1.
// Throws pm::Error("Ungültige Bildabmessungen.") for a zero or negative argument.
std::pair<int32_t, int32_t> FitSize(int32_t width, int32_t height, int32_t edge);

// Removes control characters (below 32) and " * / : < > ? \ | from a UTF-8 text.
std::string CleanNamePart(const std::string& text);

} // namespace pm
