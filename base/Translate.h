#pragma once
// The program's texts in the user's language. The German texts in the code are
// the sources (gettext's msgids); po/<language>.po translates them, built into
// <language>/LC_MESSAGES/photominify.mo. German locales get the sources,
// every other locale gets English.
//
// glibc's gettext() is not used for the lookup: under the C locale it ignores
// LANGUAGE, and for a language without a catalogue it answers with the
// msgid, which here is German. The catalogues are ordinary .mo files, made and
// checked by the gettext tools; xgettext finds the texts by the keywords Tr,
// TrN:1,2 and TrNoop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <string>
#include <vector>

namespace pm {

// The language the environment asks for, as gettext reads it: the first entry
// of LANGUAGE, else LC_ALL, else LC_MESSAGES, else LANG ("de_DE.UTF-8" ->
// "de_DE"); "C" when none is set.
std::string RequestedLanguage(const std::function<const char*(const char*)>& getEnv);

// "de" for a German request, "en" for any other.
std::string ProgramLanguage(const std::string& requested);

// Loads the catalogue of ProgramLanguage(requested), requested as
// RequestedLanguage gives it, from the first of the folders that has it
// (folder/<lang>/LC_MESSAGES/photominify.mo).
// Call once at start, before any thread runs. German needs no catalogue; a
// missing or damaged one leaves the German texts. Returns the language used.
std::string LoadTranslations(const std::string& requested, const std::vector<std::filesystem::path>& localeFolders);

// Loads one catalogue file (tests); an empty path unloads. False when the file
// cannot be read or is not a catalogue.
bool LoadCatalogue(const std::filesystem::path& file);

// The German source text in the user's language. The pointer lives as long as
// the process.
const char* Tr(const char* german);

// The singular or plural form for n, translated (English and German both use
// "n != 1"). Format the number in afterwards.
const char* TrN(const char* singular, const char* plural, int64_t n);

// Puts the arguments in for %1, %2, ... (as Qt's arg() does), so that a
// translation may reorder them: Fill(Tr("%1 bis %2"), {"64", "16000"}).
std::string Fill(std::string_view text, std::initializer_list<std::string_view> arguments);

// Marks a text for the catalogue where it is defined (a table), translated
// where it is used with Tr().
constexpr const char* TrNoop(const char* german) { return german; }

} // namespace pm
