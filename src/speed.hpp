// The speed features, in one place. None changes a byte of the output; a
// benchmark build turns one off (-DFALLOFF_BENCH_WITHOUT=NAME, which defines
// FALLOFF_BENCH_NO_NAME) to measure what it saves. Every other build has
// them all.
#pragma once

#if defined(FALLOFF_BENCH_NO_HUGE_PAGES)
constexpr bool speed_huge_pages = false;
#else
constexpr bool speed_huge_pages = true; // a 2 MiB-aligned cell block, huge pages asked for
#endif
#if defined(FALLOFF_BENCH_NO_MIRROR)
constexpr bool speed_mirror = false;
#else
constexpr bool speed_mirror = true;     // rows and half rows that repeat others are copied
#endif
#if defined(FALLOFF_BENCH_NO_TEXT_TABLE)
constexpr bool speed_text_table = false;
#else
constexpr bool speed_text_table = true; // texts copied from a table, not printed
#endif
#if defined(FALLOFF_BENCH_NO_WIDE_PIPE)
constexpr bool speed_wide_pipe = false;
#else
constexpr bool speed_wide_pipe = true;  // a large image's pipe widened to 1 MiB
#endif

// Where the platform picks a function body by CPU at load time (GNU ifunc),
// the hot loops of the computation and the writer get the wider vector
// units the baseline target lacks. Square root and division are correctly
// rounded in each of them and nothing is fused, so every body gives the
// same bits.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__)) &&      \
    !defined(FALLOFF_BENCH_NO_SIMD_CLONES)
#define WIDEST_SIMD __attribute__((target_clones("default", "avx2", "arch=x86-64-v4")))
#else
#define WIDEST_SIMD
#endif
