// corvane-acquire against the card running in real time at its top rate
// with a 256 KiB FIFO, writing raw samples into a pipe whose reader stalls
// 300 ms every second, as a slow disk does: the ring must carry the card
// through every stall, and the smallest ring must not (the proof that the
// run can show a loss). The card's journal counts what its FIFO dropped;
// the counter mode shows any gap in the data.
#include "tool.h"

#include "counter_stream.h"
#include "host_cards.h"
#include "sim_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace acquire {
namespace {

struct PacedRun {
    int status = -1;
    std::string err;
    test::CounterStream stream;
    uint64_t dropped_bytes = 0;
};

PacedRun run_with_stalling_reader(const std::vector<std::string> &extra_args, const std::string &scratch) {
    int out_pipe[2];
    EXPECT_EQ(0, pipe(out_pipe));
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(out_pipe[0]);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(open((scratch + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), STDERR_FILENO);
        int status = 0;
        {
            const simcard::HostCards cards({0}, simcard::paced);
            std::vector<std::string> args = {"--mode", "0", "--rate", "1000000", "--seconds", "5", "--raw", "-"};
            args.insert(args.end(), extra_args.begin(), extra_args.end());
            status = run_tool(args, std::cout, std::cerr, false);
            std::cout.flush();
            std::cerr.flush();
            HANDLE control = sim_open_card(0);
            sim_journal journal{};
            DWORD bytes = 0;
            sim_read_journal(control, &journal, &bytes);
            CloseHandle(control);
            std::ofstream(scratch + ".dropped") << journal.dropped;
        }
        _exit(status);
    }
    close(out_pipe[1]);

    PacedRun run;
    using clock = std::chrono::steady_clock;
    auto stall_at = clock::now() + std::chrono::seconds(1);
    const auto deadline = clock::now() + std::chrono::seconds(60);
    char chunk[65536];
    for (;;) {
        if (clock::now() >= stall_at) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stall_at = clock::now() + std::chrono::seconds(1);
        }
        pollfd entry{out_pipe[0], POLLIN, 0};
        if (clock::now() >= deadline || poll(&entry, 1, 100) < 0) {
            ADD_FAILURE() << "standard output did not end";
            break;
        }
        if ((entry.revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        const ssize_t got = read(out_pipe[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        run.stream.add(reinterpret_cast<const uint8_t *>(chunk), static_cast<size_t>(got));
    }
    close(out_pipe[0]);
    int status = 0;
    EXPECT_EQ(child, waitpid(child, &status, 0));
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(scratch + ".err");
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    std::ifstream(scratch + ".dropped") >> run.dropped_bytes;
    std::remove((scratch + ".err").c_str());
    std::remove((scratch + ".dropped").c_str());
    return run;
}

std::string scratch_name(const char *what) {
    return (std::filesystem::temp_directory_path() / ("acquire-paced-" + std::to_string(getpid()) + what)).string();
}

TEST(PacedCard, DefaultRingCarriesTheCardThroughStallsOfTheReader) {
    const PacedRun run = run_with_stalling_reader({}, scratch_name("default"));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, run.dropped_bytes);
    EXPECT_EQ(5000000u, run.stream.samples);
    EXPECT_EQ(0u, run.stream.breaks);
    EXPECT_EQ(std::string::npos, run.err.find("warning")) << run.err;
}

TEST(PacedCard, SmallestRingLosesSamplesInTheStalls) {
    const PacedRun run = run_with_stalling_reader({"--buffer", "0.001"}, scratch_name("smallest"));
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_LT(0u, run.dropped_bytes);
    EXPECT_EQ(5000000u, run.stream.samples);
    EXPECT_LT(0u, run.stream.breaks);
    EXPECT_NE(std::string::npos, run.err.find("corvane-acquire: warning: reading waited ")) << run.err;
}

} // namespace
} // namespace acquire
