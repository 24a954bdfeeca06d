#pragma once
// Inner loops get an AVX2 variant next to the baseline SSE2 one where the
// toolchain can pick between them at load time (ELF ifuncs); elsewhere only
// the portable variant is built. No -march flag is needed for either.
#if defined(__x86_64__) && defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define PM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PM_VECTOR_CLONES
#endif

// For loops whose always-inlined helpers take or return 256-bit vectors by
// value: clang 14 rejects those calls inside the AVX2 clone as an ABI change,
// although no such helper is ever called out of line. Clang builds (the
// fuzzing build) get the portable variant, which computes the same bits.
#if defined(__clang__)
#define PM_VECTOR_CLONES_BY_VALUE
#else
#define PM_VECTOR_CLONES_BY_VALUE PM_VECTOR_CLONES
#endif
