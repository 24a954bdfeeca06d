#include "options/Resize.Utf8.h"

namespace pm {
namespace {

bool Continuation(unsigned char c, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return c >= lo && c <= hi;
}

// Length of the well-formed sequence at text[i], or 1 when it is not one
// (overlong forms, surrogates and values above U+10FFFF are not well-formed).
size_t SequenceLength(std::string_view text, size_t i) {
    const auto at = [&](size_t k) -> unsigned char { return i + k < text.size() ? (unsigned char)text[i + k] : 0; };
    const unsigned char c = at(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return Continuation(at(1)) ? 2 : 1;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return Continuation(at(1), lo, hi) && Continuation(at(2)) ? 3 : 1;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return Continuation(at(1), lo, hi) && Continuation(at(2)) && Continuation(at(3)) ? 4 : 1;
    }
    return 1;
}

} // namespace

size_t Utf8Length(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); i += SequenceLength(text, i)) ++count;
    return count;
}

std::string Utf8Left(std::string_view text, size_t maxChars) {
    size_t i = 0;
    for (size_t n = 0; n < maxChars && i < text.size(); ++n) i += SequenceLength(text, i);
    return std::string(text.substr(0, i));
}

} // namespace pm
