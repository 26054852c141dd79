// Microbenchmarks: compute_kernel in cells per second (allocation and first
// touch included, as in a run), write_plain_pgm in bytes of text per second
// (to /dev/null, so formatting alone).
#include "kernel.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

namespace {

void compute(benchmark::State &state) {
    const double size = double(state.range(0));
    for (auto _ : state) {
        kernel_grid grid = compute_kernel({size, size, 6.0});
        benchmark::DoNotOptimize(grid.maximum);
        release_kernel(&grid);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(compute)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

// A fractional size: no mirrored rows or columns, every cell computed.
void compute_lopsided(benchmark::State &state) {
    const double size = double(state.range(0)) + 0.5;
    for (auto _ : state) {
        kernel_grid grid = compute_kernel({size, size, 6.0});
        benchmark::DoNotOptimize(grid.maximum);
        release_kernel(&grid);
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 1) * (state.range(0) + 1));
}
BENCHMARK(compute_lopsided)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

void write(benchmark::State &state) {
    const double size = double(state.range(0));
    kernel_grid grid = compute_kernel({size, size, 6.0});
    std::cout.flush(); // the reporter's, which shares descriptor 1
    const int console = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (auto _ : state) {
        if (!write_plain_pgm(grid)) state.SkipWithError("write failed");
    }
    dup2(console, 1);
    close(console);
    close(null);
    state.SetBytesProcessed(state.iterations() * (grid.rows * (4 * int64_t(grid.columns) + 1)));
    release_kernel(&grid);
}
BENCHMARK(write)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
