// The straightforward way to the same image: one malloc, sqrt per cell,
// printf(" %3d") per cell. Kept as the yardstick for falloff's speed and as
// a second opinion on its bytes.
#include <cmath>
#include <cstdio>
#include <cstdlib>

//   baseline [-weight f] [-maxval n] width [height]
int main(int argc, char **argv) {
    double weight = 6.0;
    int maxval = 255;
    int first = 1;
    while (argc - first > 2 && argv[first][0] == '-') {
        if (argv[first][1] == 'm') {
            maxval = std::atoi(argv[first + 1]);
        } else {
            weight = std::strtod(argv[first + 1], nullptr);
        }
        first += 2;
    }
    if (argc - first < 1) return 2;
    const double width = std::strtod(argv[first], nullptr);
    const double height = argc - first > 1 ? std::strtod(argv[first + 1], nullptr) : width;
    const int columns = int(width + 0.999), rows = int(height + 0.999);
    double *cells = static_cast<double *>(std::malloc(sizeof(double) * columns * rows));
    if (!cells) return 1;
    const double centre_x = (width - 1) * 0.5, centre_y = (height - 1) * 0.5;
    double maximum = 0.0;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < columns; x++) {
            const double dx = x - centre_x, dy = y - centre_y;
            const double v = 1 / (1 + std::sqrt(dx * dx + dy * dy) * weight);
            cells[y * columns + x] = v;
            if (v > maximum) maximum = v;
        }
    }
    std::printf("P2\n%d %d\n%d\n", columns, rows, maxval);
    const double scale = 2 * maximum, top = maxval;
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < columns; x++) {
            const double v = cells[y * columns + x];
            double g = top * (v / scale + 0.5);
            if (g != g) g = v == maximum && maximum > 0 ? maxval : maxval / 2;
            g = g < 0 ? 0 : g > top ? top : g;
            std::printf(" %3d", int(g));
        }
        std::printf("\n");
    }
    std::free(cells);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
