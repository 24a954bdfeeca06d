# Run as `cmake -P` at build time: writes OUTPUT, the header that names the
# build's module fingerprint (imaging/codecs/Resize.CodecModule.h), from the
# contents of the headers in HEADERS (a ;-list in a file) and the text in
# SALT (compiler and build settings). The header is rewritten only when the
# fingerprint changes, so an unchanged interface rebuilds nothing.
file(STRINGS "${HEADERS}" _headers)
set(_all "${SALT}")
foreach(_h IN LISTS _headers)
  file(SHA256 "${_h}" _sum)
  string(APPEND _all "\n${_sum}")
endforeach()
string(SHA256 _print "${_all}")
string(SUBSTRING "${_print}" 0 32 _print)
file(WRITE "${OUTPUT}.new"
"#pragma once
// Made by the build (cmake/ModuleFingerprint.cmake): a hash of the headers
// shared by the program and its modules and of the compiler that built them.
namespace pm {
inline constexpr const char kModuleFingerprint[] = \"${_print}\";
}
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
