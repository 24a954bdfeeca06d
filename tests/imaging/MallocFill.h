#pragma once
// Runs a function while glibc fills every block that malloc hands out with one
// byte, so that a decoder reading memory it never wrote gives a result that
// depends on the byte: two runs with different bytes must agree. Small blocks
// served from glibc's per-thread cache are not filled, and sanitizer builds
// replace malloc and ignore the setting; both only make the check weaker.
#include <malloc.h>

#include <cstdint>
#include <utility>

namespace pm::test {

// glibc fills new blocks with its setting xor 0xff, and a setting of 0 means
// off: any byte but 0xff works.
template <class F> void WithMallocFill(uint8_t fill, F&& f) {
    struct TOff {
        ~TOff() { mallopt(M_PERTURB, 0); }
    } off;
    mallopt(M_PERTURB, fill ^ 0xff);
    std::forward<F>(f)();
}

} // namespace pm::test
