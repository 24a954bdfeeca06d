#pragma once
#include <string>

#include "base/Error.h"
#include "imaging/codecs/Resize.Decoder.h"

namespace pm::test {

// The failures of a file that cannot be read: damaged or cut off, no
// picture at all, or a picture too large.
inline bool IsUnreadable(const pm::Error& e) {
    const std::string what = e.what();
    return (e.Kind() == TErrorKind::DecodeFailed && what == kDecodeFailedMessage) ||
           (e.Kind() == TErrorKind::NotAnImage && what == kNotAnImageMessage) ||
           (e.Kind() == TErrorKind::TooLarge && what.starts_with("Das Bild ist zu groß"));
}

} // namespace pm::test
