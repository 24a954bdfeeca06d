#pragma once
// Inner loops get an AVX2 variant next to the baseline SSE2 one where the
// toolchain can pick between them at load time (ELF ifuncs); elsewhere only
// the portable variant is built. No -march flag is needed for either.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define PM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PM_VECTOR_CLONES
#endif
