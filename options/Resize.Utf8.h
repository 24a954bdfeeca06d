#pragma once
// Counting and cutting UTF-8 text by characters (code points). Bytes that do
// not form a valid sequence count as one character each, so damaged text from
// a hand-edited file is still cut at a byte boundary that keeps valid
// characters whole.
#include <cstddef>
#include <string>
#include <string_view>

namespace pm {

// Number of characters in text.
size_t Utf8Length(std::string_view text);

// The first maxChars characters of text; never splits a character.
std::string Utf8Left(std::string_view text, size_t maxChars);

} // namespace pm
