// Each library function against the same requests made by hand, on one
// device, in one run: the ratio of the two times is the library's cost.
// Each benchmark also reports the heap allocations per call.
#include "alloc_count.h"
#include "fast_device.h"
#include "raw_requests.h"

#include <corvane.h>
#include "sim_protocol.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int32_t sample_counts[] = {256, 32512, 1000000, 4194304};
constexpr int32_t largest_count = 4194304;

struct Card {
    corvane::bench::FastDevice device{0};
    int32_t library = VXR_OpenDevice(0);
    HANDLE raw = raw_open(0);
    std::vector<uint8_t> buffer = std::vector<uint8_t>(SIM_SAMPLE_SIZE * largest_count);
};

Card &card() {
    static Card shared;
    return shared;
}

// Runs one call per iteration and fails the benchmark when a call fails.
void measure(benchmark::State &state, const std::function<bool()> &call) {
    bool all_succeeded = true;
    allocation_count_start();
    for (auto _ : state) {
        all_succeeded &= call();
    }
    const unsigned long long allocations = allocation_count_stop();
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (!all_succeeded) {
        state.SkipWithError("a call failed");
    }
}

void add_pair(const std::string &operation, const std::function<bool()> &library, const std::function<bool()> &raw) {
    benchmark::RegisterBenchmark((operation + "/library").c_str(),
                                 [library](benchmark::State &state) { measure(state, library); });
    benchmark::RegisterBenchmark((operation + "/raw").c_str(), [raw](benchmark::State &state) { measure(state, raw); });
}

void register_pairs() {
    static uint8_t configure_block[SIM_COMMAND_BLOCK_SIZE] = {SIM_COMMAND_CONFIGURE, 16 * 2 + 1, 232, 3};
    add_pair(
        "Configure", [] { return VXR_Configure(2, 488000, 3, card().library) != 0; },
        [] { return raw_configure(card().raw, configure_block) != FALSE; });
    add_pair(
        "Start", [] { return VXR_Start(card().library) != 0; }, [] { return raw_start(card().raw) != FALSE; });
    add_pair(
        "Stop", [] { return VXR_Stop(card().library) != 0; }, [] { return raw_stop(card().raw) != FALSE; });
    for (int32_t count : sample_counts) {
        add_pair(
            "DataIn/" + std::to_string(count),
            [count] { return VXR_DataIn(card().buffer.data(), count, card().library) != 0; },
            [count] {
                return raw_read(card().raw, card().buffer.data(), SIM_SAMPLE_SIZE * static_cast<uint32_t>(count)) !=
                       FALSE;
            });
    }
}

// Prints as usual and keeps each benchmark's times, for the table of ratios
// at the end: the median over repetitions, so one noisy run does not decide.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            const std::string &name = run.run_name.function_name;
            if (run.error_occurred) {
                continue;
            }
            // With repetitions shown as aggregates only, the median is all
            // that arrives here.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[name] = run.GetAdjustedRealTime();
            } else if (run.run_type == Run::RT_Iteration) {
                times_[name].push_back(run.GetAdjustedRealTime());
            } else {
                continue;
            }
            allocations_[name] = run.counters.at("allocs/call").value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratios() {
        std::printf("\n%-16s %12s %12s %8s %15s %11s\n", "operation", "library ns", "raw ns", "ratio", "library allocs",
                    "raw allocs");
        const std::string suffix = "/library";
        for (const auto &[name, library_allocations] : allocations_) {
            if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            const std::string operation = name.substr(0, name.size() - suffix.size());
            const auto raw = allocations_.find(operation + "/raw");
            if (raw == allocations_.end()) {
                continue;
            }
            const double library_time = median_of(name);
            const double raw_time = median_of(raw->first);
            std::printf("%-16s %12.1f %12.1f %8.4f %15.3g %11.3g\n", operation.c_str(), library_time, raw_time,
                        library_time / raw_time, library_allocations, raw->second);
        }
    }

  private:
    double median_of(const std::string &name) {
        const auto reported = medians_.find(name);
        if (reported != medians_.end()) {
            return reported->second;
        }
        std::vector<double> &times = times_[name];
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
    std::map<std::string, double> allocations_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    if (card().library == -1 || card().raw == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open the benchmark device\n");
        return 1;
    }
    register_pairs();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
