// falloff's entry: the whole run, from the command line to the exit status.
#pragma once

#include <cstddef>

// Runs falloff on the command line argc, argv as the process received it:
// reads "[-weight f] [-maxval n] [-raw] width [height]", computes the kernel
// and writes it to standard output, as a plain PGM image or with -raw a
// binary one. Returns 0 once the whole image is out and
// standard output is closed. Every failure (misuse, an unreadable size or
// -maxval, a kernel too large, a write error) is reported through the
// support layer, which ends the run with status 1 and does not return here
// (but see support_exit_hook).
int falloff_main(int argc, char **argv);

// The memory of bytes as the too-large report names it, at most size bytes
// with the NUL: in KiB to EiB, the unit chosen and the decimals counted
// after rounding, 2 below 10, 1 below 100, none from 100 on ("9.99 MiB",
// "10.0 MiB", "100 MiB", "1023 MiB", and 1024 MiB as "1.00 GiB").
void memory_text(double bytes, char *text, size_t size);
