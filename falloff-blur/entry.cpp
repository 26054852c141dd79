// The run, from the command line to the renamed output: every step in
// order, each failing where it finds a fault.
#include "blur.hpp"
#include "report.hpp"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// libvips' own loaders of the five formats read through it, and no other:
// ImageMagick's, SVG's, FITS', CSV's and the rest would take what these
// refuse.
void only_our_loaders() {
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char *loader :
         {"VipsForeignLoadJpegSource", "VipsForeignLoadPngSource", "VipsForeignLoadTiffSource",
          "VipsForeignLoadWebpSource", "VipsForeignLoadNsgifSource"})
        vips_operation_block_set(loader, FALSE);
}

} // namespace

int blur_main(int argc, char **argv) {
    guard_standard_streams();
    const blur_request request = read_command_line(argc, argv);
    capture_library_messages();
    // libvips finds its loadable modules (ImageMagick's, PDF's, HEIF's, JPEG
    // XL's, OpenSlide's loaders) under its prefix: pointed elsewhere, it
    // loads none of them, neither their code nor their libraries, which
    // takes a third of its start-up.
    setenv("VIPSHOME", "/nonexistent/falloff-blur", 1);
    if (VIPS_INIT(argv[0]) != 0) fail("libvips", "it does not start: %s", library_reason());
    // One thread asks for the blurred rows, in order; the blur has threads of its own.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    only_our_loaders();
    vips_error_clear();
    const image_format format = output_format(request);
    catch_stopping_signals(std::strcmp(request.output, "-") == 0 ? "standard output"
                                                                 : request.output);
    output_target target = open_target(request.output);
    kernel_file kernel;
    open_kernel(&kernel, request.kernel);
    picture p = open_picture(request.input);
    const output_plan plan = plan_output(p, format, request, target.subject);
    const blur_kernel cells = read_kernel(&kernel, p.image->Xsize, p.image->Ysize);
    save_output(blurred_image(p, cells, plan), p, plan, &target);
    finish_target(&target);
    return status_written;
}
