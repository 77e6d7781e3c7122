// CPU time per second of card time of the host's corvane-acquire, its card
// in real time in its own process, at 1,000,000 samples/s of the simulated
// card's transient signal (mode 0, option 1): the plain recording into one
// WAV file, against the recording split every 10 s, a level trigger armed
// both ways with each event into a file of its own and a line of the event
// log, and both together, monitoring. Each counts every thread of the
// recorder, the card's among them (from wait4). Ways in turn, median of
// the rounds. Each run with the triggers must have logged one event at the
// first frame of every burst the card sent, and each split run made a file
// for every 10 s begun.
// Usage: monitor_cpu CORVANE_ACQUIRE FOLDER [SECONDS [ROUNDS]]
#include "child_cost.h"
#include "sim_transients.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every 10 s of card time, as the recorder is given it.
constexpr double split_seconds = 10;
const std::string split_text = "10";

// The recorder's summary goes into the folder, beside its files.
bench::ChildCost run(const std::vector<std::string> &arguments, const fs::path &folder) {
    const int summary = open((folder / "summary.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (summary < 0) {
        std::perror("monitor_cpu: the summary's file");
        std::exit(1);
    }
    const bench::ChildCost cost = bench::run_child("monitor_cpu", arguments, summary);
    close(summary);
    return cost;
}

std::vector<uint64_t> logged_trigger_frames(const fs::path &log) {
    std::vector<uint64_t> frames;
    std::ifstream in(log);
    const std::string key = "\"trigger_frame\":";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(key);
        frames.push_back(at == std::string::npos ? UINT64_MAX
                                                 : std::strtoull(line.c_str() + at + key.size(), nullptr, 10));
    }
    return frames;
}

size_t files_in(const fs::path &folder) {
    size_t count = 0;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder))
        count += entry.is_regular_file();
    return count;
}

// A run with the triggers caught every burst once, at its first frame; a
// split one made a file for every 10 s begun.
void check_run(bool split, bool trigger, const fs::path &folder, double seconds) {
    const sim_config signal{SIM_MODE_COUNTER, 1000, 1, SIM_SEED_DEFAULT};
    const auto frames = static_cast<uint64_t>(std::llround(seconds * 1e6));
    std::vector<sim_transient> bursts(sim_transients_between(&signal, 0, frames, nullptr, 0));
    sim_transients_between(&signal, 0, frames, bursts.data(), bursts.size());
    std::vector<uint64_t> truth;
    for (const sim_transient &burst : bursts)
        truth.push_back(burst.frame);
    const size_t splits = split ? static_cast<size_t>(std::ceil(seconds / split_seconds)) : 0;
    const std::vector<uint64_t> logged = trigger ? logged_trigger_frames(folder / "events.jsonl") : truth;
    if (logged != truth || files_in(folder / "split") != splits ||
        files_in(folder / "events") != (trigger ? truth.size() : 0)) {
        std::fprintf(stderr,
                     "monitor_cpu: %zu events logged at other frames than the %zu bursts sent, or %zu split files "
                     "(%zu asked) and %zu event files\n",
                     logged.size(), truth.size(), files_in(folder / "split"), splits, files_in(folder / "events"));
        std::exit(1);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Way {
    const char *name;
    bool split;
    bool trigger;
    std::vector<double> cpu;
    std::vector<double> against_plain;
};

std::vector<std::string> arguments_of(const Way &way, const char *recorder, double seconds, const fs::path &folder) {
    std::vector<std::string> arguments = {
        recorder, "--mode", "0", "--option", "1", "--rate", "1000000", "--seconds", std::to_string(seconds)};
    if (way.split) {
        arguments.insert(arguments.end(),
                         {"--split", split_text, "--wav", (folder / "split" / "%Y%m%d" / "%H%M%S-%n.wav").string()});
    } else {
        arguments.insert(arguments.end(), {"--wav", (folder / "plain.wav").string()});
    }
    if (way.trigger) {
        arguments.insert(arguments.end(),
                         {"--trigger", "1:4000", "--trigger", "1:-4000:falling", "--pre", "0.05", "--post", "0.05",
                          "--holdoff", "0.02", "--events", (folder / "events" / "%H%M%S.%f-%n.wav").string(),
                          "--event-log", (folder / "events.jsonl").string()});
    }
    return arguments;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORVANE_ACQUIRE FOLDER [SECONDS [ROUNDS]]\n", argv[0]);
        return 2;
    }
    const fs::path folder = fs::path(argv[2]) / "monitor";
    const double seconds = argc > 3 ? std::atof(argv[3]) : 20;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    std::vector<Way> ways = {{"plain: --wav", false, false, {}, {}},
                             {"--split 10", true, false, {}, {}},
                             {"two level triggers, --events, --event-log", false, true, {}, {}},
                             {"monitoring: --split 10 and the triggers", true, true, {}, {}}};
    for (int round = 0; round < rounds; ++round) {
        for (Way &way : ways) {
            fs::remove_all(folder);
            fs::create_directories(folder / "split");
            fs::create_directories(folder / "events");
            const bench::ChildCost cost = run(arguments_of(way, argv[1], seconds, folder), folder);
            check_run(way.split, way.trigger, folder, seconds);
            way.cpu.push_back(cost.cpu_seconds / seconds);
            way.against_plain.push_back(way.cpu.back() / ways[0].cpu.back());
        }
    }
    fs::remove_all(folder);
    std::printf("%g s at 1,000,000 samples/s of the transient signal, median of %d rounds, ways in turn\n", seconds,
                rounds);
    std::printf("%-44s %17s %12s\n", "way", "CPU s per card s", "/ plain");
    for (const Way &way : ways)
        std::printf("%-44s %17.4f %12.2f\n", way.name, median(way.cpu), median(way.against_plain));
    return 0;
}
