// Linked into the tool only where the build selected SSE2 for exact double
// arithmetic (32-bit x86): a CPU without SSE2 would die of an illegal
// instruction at the first double operation. This file is built without
// SSE, and its constructor runs before any other code of the program, so
// such a CPU gets a report and status 1 instead.
#include <cpuid.h>
#include <unistd.h>

namespace {

__attribute__((constructor(101))) void require_sse2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2)) return;
    static const char message[] = "falloff: this build needs a CPU with SSE2\n";
    if (write(2, message, sizeof message - 1) < 0) {
        // Nothing more to say where standard error is gone.
    }
    _exit(1);
}

} // namespace
