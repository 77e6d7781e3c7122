// Samples the card loses against how long the outputs stall, for the
// default ring and the smallest: corvane-acquire reads the paced card at
// 1,000,000 samples/s (256 KiB FIFO) for 5 seconds into a pipe whose reader
// stalls once after every second of reading. The loss is what the card's
// FIFO dropped, from its journal; the counter stream's breaks confirm it.
// Usage: stall_loss
#include "stalling_reader.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

int main() {
    struct Ring {
        const char *name;
        std::vector<std::string> args;
    };
    const Ring rings[] = {{"default", {}}, {"smallest", {"--buffer", "0.001"}}};
    const std::string scratch =
        (std::filesystem::temp_directory_path() / ("stall-loss-" + std::to_string(getpid()))).string();
    std::printf("%-9s %9s %9s %14s %8s %8s\n", "ring", "stall ms", "stalls", "samples lost", "lost %", "breaks");
    int status = 0;
    for (const Ring &ring : rings) {
        for (const int stall_ms : {100, 300, 1000, 3000}) {
            const acquire::test::PacedRun run =
                acquire::test::run_with_stalling_reader(ring.args, std::chrono::milliseconds(stall_ms), scratch);
            if (!run.ended || run.status != 0) {
                std::fprintf(stderr, "stall_loss: the run with a %d ms stall failed (%d): %s\n", stall_ms, run.status,
                             run.err.c_str());
                status = 1;
                continue;
            }
            const uint64_t lost = run.dropped_bytes / 2;
            std::printf("%-9s %9d %9llu %14llu %8.2f %8llu\n", ring.name, stall_ms,
                        static_cast<unsigned long long>(run.stalls), static_cast<unsigned long long>(lost),
                        100.0 * static_cast<double>(lost) / 5e6, static_cast<unsigned long long>(run.stream.breaks));
        }
    }
    return status;
}
