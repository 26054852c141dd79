// falloff-blur's chief header: what the command line asks for, the job of
// blurring one picture, and the steps between them. The entry (entry.cpp)
// runs them in order: read_command_line, start the run, open_target,
// read_kernel, open_picture, plan_output, fold_kernel, blurred_image,
// save_output, finish_target. The folders hold the rest: run/ (the frame
// of the run), read/, blur/ and write/.
#pragma once

#include "blur/blur.hpp"
#include "read/read.hpp"
#include "run/run.hpp"
#include "write/write.hpp"

// The whole run: returns only by ending the process, with status 0 once
// OUTPUT is written; every failure ends the run where it is found.
[[noreturn]] void blur_main(int argc, char **argv);

// What the command line asks for.
struct blur_request {
    const char *kernel;  // KERNEL: a path, or "-" for standard input
    const char *input;   // INPUT: a path, or "-" for standard input (not both "-")
    const char *output;  // OUTPUT: a path, or "-" for standard output
    const char *pattern; // -o PATTERN: a batch, each output named by it; null: one picture
    char **inputs;       // a batch's INPUTs (paths, none "-"), input_count of them
    int input_count;
    uint64_t pixel_limit; // -limit PIXELS: the most pixels a picture may have
    const char *format;   // -format NAME as given; null without it
    int quality;          // -quality N, 1 to 100; 0 without it
    edge_rule edge;       // -edge: what lies beyond the picture's edges
    int page;             // -page N, from 1; 0: every page
    bool strip;           // -strip: no EXIF, XMP or IPTC
    bool background;      // -background COLOUR given
    uint16_t colour[3];   // its red, green and blue, 16-bit levels
};

// Reads the command line; answers --help and --version (status 0) and
// refuses misuse with the usage report (status 2) itself. Returns only a
// request to run: options before the operands, "--" ending them.
blur_request read_command_line(int argc, char **argv);

// Blurs input into output, every step in order, as a run of one picture
// does (its signal thread and libvips started here); kernel: the kernel
// already read, or null to read request.kernel once the target is open.
// Ends the process: status 0 once output is written, 1 with its line.
[[noreturn]] void blur_picture(const blur_request &request, const char *input, const char *output,
                               const kernel_levels *kernel, const char *argv0);

// A batch (-o PATTERN): every input's output named, and refused in one
// line before any work where two would be one file, one would be an
// input, or a folder is missing; the kernel read once; then a process for
// each input (blur_picture), as many at once as there are threads, the
// threads shared among them. A failure ends its input alone, in its line.
// Ends the process: status 0 where every output was written, else 1; a
// stopping signal stops every picture in flight and ends the batch by it,
// the outputs already written in place.
[[noreturn]] void run_batch(const blur_request &request, const char *argv0);

// One picture blurred into one output, and all it takes on the way.
struct blur_job {
    failure failed; // the first fault found, by any thread
    picture input;
    output_target target;
    output_plan plan;
    blur_kernel kernel; // folded to the picture's reach
    blur_pipeline *pipeline = nullptr;
};
