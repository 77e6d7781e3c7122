// corvane-acquire's outputs against dd writing the same number of bytes to
// the same folder, in one run: the ratio of the two throughputs is what the
// tool loses to the target. The card is a device that answers each read
// with a chunk of the simulated card's sine by one copy, so what is measured
// is the tool: reading and statistics on one thread, formatting and writing
// on the other. The time the tool spends in fsync (its checkpoints once a
// second and the flush before each rename) is measured apart: what its
// durability costs.
// Usage: acquire_bench FOLDER
#include "host_cards.h"
#include "sim_card.h"
#include "tool.h"

#include <winapi_standin/device_table.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

double fsync_seconds = 0;

} // namespace

// The program's own fsync stands in front of the system's and times it.
extern "C" int fsync(int descriptor) {
    static const auto system_fsync = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    const auto started = std::chrono::steady_clock::now();
    const int result = system_fsync(descriptor);
    fsync_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

namespace {

namespace fs = std::filesystem;

class SineDevice : public winapi_standin::Device {
  public:
    SineDevice() : name_(simcard::card_name(0)), chunk_(1 << 20) {
        const sim_config config{1, 1000, 0};
        for (size_t n = 0; n < chunk_.size() / 2; ++n) {
            const uint16_t sample = sim_sample(&config, n);
            chunk_[2 * n] = static_cast<uint8_t>(sample);
            chunk_[2 * n + 1] = static_cast<uint8_t>(sample >> 8);
        }
        winapi_standin::register_device(name_, *this);
    }
    ~SineDevice() override { winapi_standin::unregister_device(name_); }
    SineDevice(const SineDevice &) = delete;
    SineDevice &operator=(const SineDevice &) = delete;

    winapi_standin::ControlReply control(const winapi_standin::ControlRequest &request) override {
        const DWORD bytes = std::min<DWORD>(request.out_size, static_cast<DWORD>(chunk_.size()));
        if (request.out != nullptr) {
            std::memcpy(request.out, chunk_.data(), bytes);
        }
        return {TRUE, bytes, ERROR_SUCCESS};
    }

  private:
    std::string name_;
    std::vector<uint8_t> chunk_;
};

// After the dirty pages of earlier rounds are on disk, so that their
// write-back does not fall into this one.
double seconds_of(const std::function<void()> &run) {
    sync();
    const auto started = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    uint64_t bytes;
    double tool_seconds;
    double dd_seconds;
    // Of the tool's time, the median share spent in fsync.
    double fsync_share;
    // Of the rounds' ratios: load from elsewhere on the machine drifts
    // slower than a round, so each pair shares it.
    double speed_ratio;
};

// Rounds of the tool and of dd in turn, so that both see the same state of
// the target; each file is removed before the next round. Round 0 only warms
// the page cache and the allocator to the size of the files.
Figures measure(const fs::path &folder, const char *format, const std::vector<std::string> &options, uint64_t samples,
                int rounds) {
    const fs::path output = folder / (std::string("acquire-bench.") + format);
    const fs::path copy = folder / "acquire-bench.dd";
    Figures figures{0, 0, 0, 0, 0};
    std::vector<double> tool, dd, ratios, fsync_shares;
    for (int round = 0; round <= rounds; ++round) {
        std::ostringstream out, err;
        fsync_seconds = 0;
        tool.push_back(seconds_of([&] {
            std::vector<std::string> args = {
                "--rate", "1000000", "-n", std::to_string(samples), std::string("--") + format, output.string()};
            args.insert(args.end(), options.begin(), options.end());
            const int status = acquire::run_tool(args, out, err, false);
            if (status != 0) {
                std::fprintf(stderr, "acquire_bench: corvane-acquire failed: %s\n", err.str().c_str());
                std::exit(1);
            }
        }));
        fsync_shares.push_back(fsync_seconds / tool.back());
        figures.bytes = fs::file_size(output);
        fs::remove(output);
        const std::string command = "dd if=/dev/zero of='" + copy.string() +
                                    "' bs=1M iflag=count_bytes count=" + std::to_string(figures.bytes) + " status=none";
        dd.push_back(seconds_of([&] {
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "acquire_bench: %s failed\n", command.c_str());
                std::exit(1);
            }
        }));
        fs::remove(copy);
        ratios.push_back(dd.back() / tool.back());
        if (round == 0) {
            tool.clear();
            dd.clear();
            ratios.clear();
            fsync_shares.clear();
        }
    }
    figures.tool_seconds = median(tool);
    figures.dd_seconds = median(dd);
    figures.speed_ratio = median(ratios);
    figures.fsync_share = median(fsync_shares);
    return figures;
}

} // namespace

// Each output as written by default, and CSV in a sensor's unit, whose
// values are formatted as decimals rather than integers.
struct Case {
    const char *name;
    const char *format;
    std::vector<std::string> options;
};

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [CASE...]\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const std::vector<std::string> chosen(argv + 2, argv + argc);
    const SineDevice card;
    constexpr int rounds = 7;
    const Case cases[] = {{"raw", "raw", {}},
                          {"wav", "wav", {}},
                          {"csv", "csv", {}},
                          {"csv-g", "csv", {"--sensor", "accel:100mV/g", "--volts-per-count", "0.000305"}}};
    std::printf("%-6s %14s %14s %10s %10s %8s %9s\n", "case", "samples", "bytes", "tool MB/s", "dd MB/s", "tool/dd",
                "in fsync");
    for (const Case &c : cases) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), c.name) == chosen.end()) {
            continue;
        }
        const bool text = std::strcmp(c.format, "csv") == 0;
        const uint64_t samples = text ? 50000000 : 500000000;
        const Figures f = measure(folder, c.format, c.options, samples, rounds);
        std::printf("%-6s %14llu %14llu %10.0f %10.0f %8.3f %8.1f%%\n", c.name,
                    static_cast<unsigned long long>(samples), static_cast<unsigned long long>(f.bytes),
                    f.bytes / f.tool_seconds / 1e6, f.bytes / f.dd_seconds / 1e6, f.speed_ratio, 100 * f.fsync_share);
        if (text) {
            const double rate = samples / f.tool_seconds;
            std::printf("%s: %.1f M samples/s on one thread, %.2f of the 10 M samples/s goal\n", c.name, rate / 1e6,
                        rate / 1e7);
        }
    }
    return 0;
}
