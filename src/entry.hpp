// falloff's entry: the whole run, from the command line to the exit status.
#pragma once

#include <cstddef>

// Runs falloff on the command line argc, argv as the process received it:
// reads "[-weight f] [-maxval n] [-raw] width [height]", computes the kernel
// and writes it to standard output, as a plain PGM image or with -raw a
// binary one; or, for "--help" or "--version" as the first argument, that
// text. Returns 0 once the whole of it is out and standard output is closed. Every failure (misuse,
// an unreadable size or -maxval, a kernel too large, a write error) is reported through the support
// layer, which ends the run with status 1 and does not return here (but see support_exit_hook).
int falloff_main(int argc, char **argv);

// The memory of bytes as the too-large report names it, at most size bytes
// with the NUL: one decimal, in the largest unit of KiB to EiB that keeps
// the amount from 1.0 on where there is one ("9.9 MiB", "1023.9 MiB", and
// 1023.95 MiB, which would round to 1024.0, as "1.0 GiB").
void memory_text(double bytes, char *text, size_t size);
