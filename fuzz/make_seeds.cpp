// Writes the end-to-end test's argument vectors as the fuzzer's seed corpus:
// one file per case, arguments separated by NUL bytes.
#include "cli_cases.hpp"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds directory\n");
        return 2;
    }
    int number = 0;
    for (const cli_case &c : cli_cases) {
        std::string bytes;
        for (size_t i = 0; i < c.args.size(); i++)
            bytes += (i ? std::string(1, '\0') : "") + c.args[i];
        const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(number++);
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
            std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
