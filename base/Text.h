#pragma once
// Byte-level text helpers shared by every folder: blanks, ASCII case, and
// UTF-8 counted by characters (code points). All of them work on UTF-8 bytes
// without a locale: multi-byte sequences consist of bytes from 0x80 up, so
// nothing here ever splits or changes a non-ASCII character.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pm {

// The one set of blank characters: space, the C0 control characters (tab, CR,
// LF, ...) and DEL, i.e. every byte up to 0x20 and 0x7F.
constexpr bool IsBlank(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

// text without leading and trailing blanks; a view into text.
std::string_view Trim(std::string_view text) noexcept;
// Trim as a string of its own, for values that outlive their source.
std::string TrimText(std::string_view text);

constexpr char LowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
std::string LowerAscii(std::string_view text);

// Equality without regard to ASCII case; bytes above 0x7F compare exactly.
bool SameTextAscii(std::string_view a, std::string_view b) noexcept;

// Length of the well-formed UTF-8 sequence at text[i] (1 to 4), storing its
// code point in *cp; 0 when the bytes there are not one (a stray or missing
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF).
size_t Utf8Sequence(std::string_view text, size_t i, uint32_t* cp) noexcept;

// Appends code point cp (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);

// Number of characters in text. Bytes that do not form a well-formed sequence
// count as one character each, so damaged text from a hand-edited file is
// still cut at a byte boundary that keeps valid characters whole.
size_t Utf8Length(std::string_view text) noexcept;

// The first maxChars characters of text, counted as Utf8Length counts them;
// never splits a well-formed character.
std::string Utf8Left(std::string_view text, size_t maxChars);

// The raw bytes of a text file as UTF-8. A byte-order mark selects UTF-8,
// UTF-16 LE or UTF-16 BE (the mark is dropped). Without a mark, bytes that are
// valid UTF-8 are taken as they are; anything else is read as Windows-1252, the
// code page such files are written in on the maker's side. Broken UTF-16 (odd length,
// lone surrogates) and broken UTF-8 after a UTF-8 mark become U+FFFD rather
// than failing, so one damaged line cannot hide the rest of the file.
std::string DecodeText(std::string_view bytes);

// text with every NUL byte written as the two characters \0, so that a name
// holding one can be shown whole (a terminal or a C string would end there).
std::string ShowNul(std::string_view text);

} // namespace pm
