// Where the platform picks a function body by CPU at load time (GNU ifunc),
// the hot loops get the wider vector units the baseline target lacks:
// AVX2 and AVX-512 bodies beside the default one. In falloff square root
// and division are correctly rounded in each of them and nothing is fused,
// so every body gives the same bits.
#pragma once

#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
#define WIDEST_SIMD __attribute__((target_clones("default", "avx2", "arch=x86-64-v4")))
#else
#define WIDEST_SIMD
#endif
