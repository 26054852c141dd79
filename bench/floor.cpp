// The design floor of falloff WIDTH HEIGHT: what no way of computing the
// cells can avoid. It allocates the block of WIDTH x HEIGHT doubles as
// falloff does (2 MiB-aligned, transparent huge pages asked for), writes
// every cell once, and writes the image, already in memory (IMAGE, falloff's
// output, in the page cache), to standard output as falloff does: the pipe
// widened to 1 MiB, pieces of 256 KiB, each read into one buffer first, as
// cat does: written straight from a mapping of IMAGE instead, the pieces
// took longer on the machine that measured, so that is no floor.
//   floor IMAGE WIDTH HEIGHT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: floor IMAGE WIDTH HEIGHT\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    const size_t size = size_t(st.st_size);

    const size_t count = std::strtoul(argv[2], nullptr, 10) * std::strtoul(argv[3], nullptr, 10);
    const size_t bytes = count * sizeof(double), huge_page = size_t(2) << 20;
    void *block = nullptr;
    if (posix_memalign(&block, huge_page, bytes) != 0) return 1;
    madvise(block, bytes, MADV_HUGEPAGE);
    double *cells = static_cast<double *>(block);
    for (size_t i = 0; i < count; i++)
        cells[i] = 0.5;
    asm volatile("" : : "r"(cells) : "memory"); // the stores are kept

    if (count >= (size_t(1) << 18)) fcntl(1, F_SETPIPE_SZ, 1 << 20); // only a hint
    static char piece[1 << 18];
    for (size_t at = 0; at < size;) {
        const ssize_t got = read(fd, piece, sizeof piece);
        if (got <= 0) return 1;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = write(1, piece + done, size_t(got - done));
            if (n <= 0) return 1;
            done += n;
        }
        at += size_t(got);
    }
    std::free(block);
    return 0;
}
