// CPU time per second of card time at 1,000,000 samples/s: the streaming
// library's reading thread and ring, taken block by block by this program
// through the C API from the simulation build's card 0, against the host's
// corvane-acquire writing the same card's raw samples into a pipe that
// this program reads and drops. Both count every thread of the process
// that reads, the simulated card's among them; ways in turn, median of
// the rounds.
// Usage: stream_cpu LIBCORVANE CORVANE_ACQUIRE [SECONDS [ROUNDS]]
#include "child_cost.h"
#include "corvane_stream.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int32_t rate = 1000000;

struct Cost {
    double cpu_seconds = 0;
    double wall_seconds = 0;
    int64_t samples = 0;
    int64_t lost = 0;
};

double seconds_of(const timeval &time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

Cost through_stream(const char *library, double seconds) {
    Cost cost;
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto started = std::chrono::steady_clock::now();
    corvane_stream *stream = nullptr;
    char message[512];
    if (corvane_stream_open(library, 0, 0, rate, 0, 1, 0, 0, 0, &stream, message, sizeof message) !=
        CORVANE_STREAM_OK) {
        std::fprintf(stderr, "stream_cpu: %s\n", message);
        std::exit(1);
    }
    std::vector<int16_t> block(static_cast<size_t>(corvane_stream_block_frames(stream)));
    const auto total = static_cast<int64_t>(seconds * rate);
    while (cost.samples < total) {
        int32_t frames = 0;
        const int32_t got =
            corvane_stream_take(stream, block.data(), static_cast<int32_t>(block.size()), 1000, &frames, nullptr);
        if (got != CORVANE_STREAM_OK && got != CORVANE_STREAM_BLOCK_AFTER_LOSS) {
            std::fprintf(stderr, "stream_cpu: take returned %d\n", static_cast<int>(got));
            std::exit(1);
        }
        cost.samples += frames;
    }
    cost.lost = corvane_stream_samples_lost(stream);
    corvane_stream_close(stream);
    cost.wall_seconds = since(started);
    cost.cpu_seconds = cpu_seconds(RUSAGE_SELF) - cpu_before;
    return cost;
}

Cost recorder_to_pipe(const char *recorder, double seconds) {
    Cost cost;
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
        std::perror("stream_cpu: pipe");
        std::exit(1);
    }
    const bench::ChildCost child = bench::run_child(
        "stream_cpu",
        {recorder, "--mode", "0", "--rate", "1000000", "--seconds", std::to_string(seconds), "--raw", "-"},
        pipe_ends[1], [&] {
            close(pipe_ends[1]);
            std::vector<char> chunk(1 << 16);
            ssize_t got = 0;
            while ((got = read(pipe_ends[0], chunk.data(), chunk.size())) > 0)
                cost.samples += got / 2;
            close(pipe_ends[0]);
        });
    cost.wall_seconds = child.wall_seconds;
    cost.cpu_seconds = child.cpu_seconds;
    return cost;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBCORVANE CORVANE_ACQUIRE [SECONDS [ROUNDS]]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 3 ? std::atof(argv[3]) : 5;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    std::vector<double> stream_cpu, stream_wall, recorder_cpu, recorder_wall;
    for (int round = 0; round < rounds; ++round) {
        const Cost stream = through_stream(argv[1], seconds);
        const Cost recorder = recorder_to_pipe(argv[2], seconds);
        if (stream.lost != 0) {
            std::fprintf(stderr, "stream_cpu: the stream lost %lld samples\n", static_cast<long long>(stream.lost));
            return 1;
        }
        stream_cpu.push_back(stream.cpu_seconds / seconds);
        stream_wall.push_back(stream.wall_seconds / seconds);
        recorder_cpu.push_back(recorder.cpu_seconds / seconds);
        recorder_wall.push_back(recorder.wall_seconds / seconds);
    }
    std::printf("%g s at 1,000,000 samples/s, median of %d rounds, ways in turn\n", seconds, rounds);
    std::printf("%-34s %17s %18s\n", "way", "CPU s per card s", "wall s per card s");
    std::printf("%-34s %17.3f %18.3f\n", "C stream, blocks of 32,512", median(stream_cpu), median(stream_wall));
    std::printf("%-34s %17.3f %18.3f\n", "corvane-acquire --raw - to a pipe", median(recorder_cpu),
                median(recorder_wall));
    return 0;
}
