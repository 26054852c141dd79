// What falloff-blur's fuzz targets share: a fault reported as a crash the
// fuzzer keeps, the judging of a walk's reason, and the run of a format's
// walks over the input as a source in memory.
#pragma once

#include "read/check.hpp"

#include <cstddef>

// Writes "TARGET: WHAT" and the detail, then aborts, so that libFuzzer
// keeps the input.
[[noreturn]] void fuzz_fault(const char *target, const char *what, const char *detail);

// A reason a message shows after the file's name: not empty, ended within
// its room, and nothing in it a terminal would act on.
void judge_reason(const char *target, const char *text, size_t room);

// The input as a picture of one format: its facts walk (where it has one,
// null otherwise), then its structure check, on a source in memory; the
// reasons judged and the facts held to their ranges. A walk keeps its state
// to itself, so where repeat is set each is run again and must say the
// same.
void walk_picture(const char *target, const unsigned char *data, size_t size, format_walk facts,
                  format_walk check, bool repeat);
