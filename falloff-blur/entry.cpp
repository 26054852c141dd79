// The run, from the command line to the renamed output: every step in
// order, each noting its fault for the one line that ends a failed run.
#include "falloff_blur.hpp"

#include <cstdlib>
#include <cstring>

namespace {

// libvips started with none of its loadable modules, one thread of its own
// asking for the blurred rows, no cache, and only the loaders of the formats
// read through it.
void start_libvips(const char *argv0) {
    // libvips finds its loadable modules (ImageMagick's, PDF's, HEIF's, JPEG
    // XL's, OpenSlide's loaders) under its prefix: pointed elsewhere, it
    // loads none of them, neither their code nor their libraries, which
    // takes a third of its start-up.
    setenv("VIPSHOME", "/nonexistent/falloff-blur", 1);
    capture_library_messages();
    char why[512];
    if (VIPS_INIT(argv0) != 0)
        fail("libvips", "it does not start: %s", library_reason(why, sizeof why, "no reason"));
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    only_our_loaders();
    vips_error_clear();
}

// The end of a run that failed: its temporary file gone, its line, status 1.
// Its threads are not waited for: one may wait on a pipe that never ends.
[[noreturn]] void failed(blur_job *job) {
    abandon_target(&job->target);
    report(&job->failed);
    end_run(status_failed);
}

} // namespace

void blur_picture(const blur_request &request, const char *input, const char *output,
                  const kernel_levels *kernel_read, const char *argv0) {
    start_signal_thread(std::strcmp(input, "-") == 0 ? "standard input" : input);
    start_libvips(argv0);
    static blur_job job;
    failure *f = &job.failed;
    const image_format *format = output_format(request.format, output, f);
    if (!format || !saver_ready(*format, output, f)) failed(&job);
    if (!open_target(&job.target, output, f)) failed(&job);
    static kernel_levels read_here;
    if (!kernel_read) {
        read_here = read_kernel(request.kernel);
        advise_on_kernel(read_here);
    }
    const kernel_levels &kernel = kernel_read ? *kernel_read : read_here;
    if (!open_picture(&job.input, input, request.page, request.pixel_limit, f)) failed(&job);
    picture &p = job.input;
    set_fatal_subject(p.subject);
    const output_wishes wishes = {request.quality,
                                  request.strip,
                                  request.background,
                                  {request.colour[0], request.colour[1], request.colour[2]}};
    if (!plan_output(p, *format, wishes, job.target.subject, &job.plan, f) ||
        !fold_kernel(kernel, p.image->Xsize, p.page_height, request.edge, &job.kernel,
                     kernel.subject, f))
        failed(&job);
    const blur_rules rules = {request.edge};
    VipsImage *blurred = blurred_image(&p, job.kernel, rules, job.plan.samples, &job.pipeline);
    if (!blurred) failed(&job);
    const bool saved = save_output(blurred, &p, job.plan, &job.target, f);
    g_object_unref(blurred);
    if (!saved) failed(&job);
    stop_blur(job.pipeline);
    if (!finish_target(&job.target, true, f)) failed(&job);
    end_run(status_written);
}

void blur_main(int argc, char **argv) {
    start_run();
    const blur_request request = read_command_line(argc, argv);
    judge_environment();
    if (request.pattern) run_batch(request, argv[0]);
    std::snprintf(the_run.stop_subject, sizeof the_run.stop_subject, "%s",
                  std::strcmp(request.output, "-") == 0 ? "standard output" : request.output);
    blur_picture(request, request.input, request.output, nullptr, argv[0]);
}
