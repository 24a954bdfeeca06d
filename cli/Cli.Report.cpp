#include "cli/Cli.Report.h"
#include "base/Translate.h"
#include "base/Text.h"

#include "options/Resize.Folders.h"

#include <cstdio>

namespace pm::cli {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1Fu; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0Fu; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07u; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

// File names here are bytes; JSON must be UTF-8, so a byte that is not part
// of a valid sequence becomes U+FFFD.
std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = Utf8SequenceLength(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s, i, n);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
        i += n;
    }
    return out + "\"";
}

// A source the batch never reached has neither copy nor error.
std::string ErrorText(const TResultImage& r) { return r.Error.empty() ? std::string("Abgebrochen") : r.Error; }

} // namespace

bool Failed(const TResultImage& r) { return r.Path.empty(); }

std::string ErrorId(const TResultImage& r) {
    if (!Failed(r)) return {};
    if (r.Error.empty()) return "cancelled";
    switch (r.ErrorKind) {
    case TErrorKind::UnsupportedFormat: return "unsupported-format";
    case TErrorKind::DecodeFailed: return "decode-failed";
    case TErrorKind::NotAnImage: return "not-an-image";
    case TErrorKind::TooLarge: return "too-large";
    case TErrorKind::InvalidName: return "invalid-name";
    case TErrorKind::SizeLimitUnreachable: return "size-limit-unreachable";
    case TErrorKind::Io: return "io-error";
    case TErrorKind::OutOfMemory: return "out-of-memory";
    case TErrorKind::Cancelled: return "cancelled";
    case TErrorKind::Other: break;
    }
    return "other";
}

std::string PlainLine(const TResultImage& r, const std::filesystem::path& source) {
    // A NUL would end the line early in the terminal and in scripts.
    if (Failed(r)) return ShowNul(source.string()) + "  –  " + ErrorText(r);
    if (r.Skipped) return r.Path.string() + Tr("   ·   vorhanden, übersprungen");
    std::string line = r.Path.string() + "   ·   " + std::to_string(r.Image.W) + " × " + std::to_string(r.Image.H) +
                       "   ·   " + SizeText(r.Bytes) + "   ·   ";
    line += r.Image.Quality > 0 ? Tr("Qualität ") + std::to_string(r.Image.Quality) : std::string("PNG");
    return line;
}

std::string JsonLine(const TResultImage& r, const std::filesystem::path& source) {
    const bool copy = !r.Path.empty() && !r.Skipped;
    const bool failed = Failed(r);
    return "{\"name\":" + JsonString(r.Name) + ",\"source\":" + JsonString(source.string()) +
           ",\"path\":" + JsonString(r.Path.string()) + ",\"w\":" + std::to_string(copy ? r.Image.W : 0) +
           ",\"h\":" + std::to_string(copy ? r.Image.H : 0) + ",\"bytes\":" + std::to_string(failed ? 0 : r.Bytes) +
           ",\"quality\":" + std::to_string(copy ? r.Image.Quality : 0) +
           ",\"original_size\":" + std::to_string(r.Image.OriginalSize) +
           ",\"skipped\":" + (r.Skipped ? "true" : "false") +
           ",\"error\":" + JsonString(failed ? ErrorText(r) : std::string()) + ",\"error_id\":" + JsonString(ErrorId(r)) +
           "}";
}

} // namespace pm::cli
