// Build guards for exact arithmetic, included by the computation and the
// writer. Every output byte must be the same on every build: each operation
// rounded to double, nothing fused, reassociated or kept in wider registers.
// The configure step compiles this file as its probe of the target.
#pragma once

#include <cfloat>

#if defined(__FAST_MATH__)
#error "falloff needs IEEE arithmetic: build without -ffast-math"
#endif
static_assert(FLT_EVAL_METHOD == 0, "falloff needs double arithmetic without excess precision");
#if defined(__clang__) && !defined(FALLOFF_ALLOW_CONTRACTION)
#pragma clang fp contract(off)
#endif
