// falloff's entry: the whole run, from the command line to the exit status.
#pragma once

// Runs falloff on the command line argc, argv as the process received it:
// reads "[-weight f] [-maxval n] width [height]", computes the kernel and
// writes it to standard output. Returns 0 once the whole image is out and
// standard output is closed. Every failure (misuse, an unreadable size or
// -maxval, a kernel too large, a write error) is reported through the
// support layer, which ends the run with status 1 and does not return here
// (but see support_exit_hook).
int falloff_main(int argc, char **argv);
