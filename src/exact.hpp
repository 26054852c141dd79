// Build guards and function attributes shared by the computation and the
// writer. Every output byte must be the same on every build: each operation
// rounded to double, nothing fused, reassociated or kept in wider registers.
#pragma once

#include <cfloat>

#if defined(__FAST_MATH__)
#error "falloff needs IEEE arithmetic: build without -ffast-math"
#endif
static_assert(FLT_EVAL_METHOD == 0, "falloff needs double arithmetic without excess precision");
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

// Where the platform picks a function body by CPU at load time (GNU ifunc),
// hot loops get wider vector units than the baseline target has. Square
// root and division are correctly rounded in each of them and nothing is
// fused, so every body gives the same bits.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
#define WIDEST_SIMD __attribute__((target_clones("default", "avx2", "arch=x86-64-v4")))
#else
#define WIDEST_SIMD
#endif
