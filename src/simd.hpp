// Speed only: where the platform picks a function body by CPU at load time
// (GNU ifunc), the hot loops of the computation and the writer get the wider
// vector units the baseline target lacks. Square root and division are
// correctly rounded in each of them and nothing is fused, so every body
// gives the same bits.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) &&      \
    !defined(FALLOFF_BENCH_NO_SIMD_CLONES)
#define WIDEST_SIMD __attribute__((target_clones("default", "avx2", "arch=x86-64-v4")))
#else
#define WIDEST_SIMD
#endif
