// corvane-acquire in a child process against the host twin's card 0 running
// in real time: what the rate means in card time, and how soon an
// interrupt ends a run whatever the rate and the channels.
#include "tool.h"

#include "counter_stream.h"
#include "host_cards.h"
#include "temp_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace acquire {
namespace {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

struct ChildRun {
    int status = -1;
    std::string err;
    // From the signal to the end of the child; from its start when no
    // signal was sent.
    double seconds = 0;
    bool ended = false;
};

// Runs the tool in a child against a card of its own; the card's lock is
// the one every child shares. Standard output goes to `out`, standard error
// to the file `err_name`.
pid_t start_tool(const std::vector<std::string> &args, int out, const std::string &err_name) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), STDERR_FILENO);
        int status = 0;
        {
            const simcard::HostCards cards({0}, simcard::paced);
            status = run_tool(args, std::cout, std::cerr, false);
            std::cout.flush();
            std::cerr.flush();
        }
        _exit(status);
    }
    return child;
}

// Runs the tool with raw samples on standard output into a pipe that is
// drained; once `before_signal` bytes have come, sends `signal` (0: none).
ChildRun run_paced(const std::vector<std::string> &args, const fs::path &dir, int signal = 0,
                   size_t before_signal = 1) {
    ChildRun run;
    int out_pipe[2];
    if (pipe(out_pipe) != 0) {
        return run;
    }
    const std::string err_name = (dir / "stderr").string();
    const auto started = clock::now();
    const pid_t child = start_tool(args, out_pipe[1], err_name);
    close(out_pipe[1]);
    const auto deadline = started + std::chrono::seconds(20);
    auto counted_from = started;
    size_t received = 0;
    bool signalled = signal == 0;
    char chunk[65536];
    while (clock::now() < deadline) {
        pollfd entry{out_pipe[0], POLLIN, 0};
        if (poll(&entry, 1, 10) <= 0) {
            continue;
        }
        const ssize_t got = read(out_pipe[0], chunk, sizeof chunk);
        if (got <= 0) {
            run.ended = true;
            break;
        }
        received += static_cast<size_t>(got);
        if (!signalled && received >= before_signal) {
            counted_from = clock::now();
            kill(child, signal);
            signalled = true;
        }
    }
    close(out_pipe[0]);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (clock::now() >= deadline) {
            kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(clock::now() - counted_from).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream err(err_name);
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return run;
}

class RealTimeTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = ::test::make_temp_folder("acquire-realtime"); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// --rate counts frames: four channels at 48000 are 192000 samples a second
// from the card, so half a second of them takes half a second.
TEST_F(RealTimeTest, SecondsOfFourChannelsTakeThatLongOnTheCard) {
    const std::string wav = (dir / "four.wav").string();
    const ChildRun run =
        run_paced({"--rate", "48000", "--channels", "4", "-t", "0.5", "--wav", wav, "--raw", "-"}, dir);
    ASSERT_EQ(0, run.status) << run.err;
    std::smatch time;
    ASSERT_TRUE(std::regex_search(run.err, time, std::regex("\ntime +([0-9.]+) s\n"))) << run.err;
    const double card_seconds = std::stod(time[1]);
    EXPECT_GE(card_seconds, 0.45) << run.err;
    EXPECT_LE(card_seconds, 1.0) << run.err;
    const test::WavFile file = test::read_wav(test::file_bytes(wav));
    EXPECT_EQ(4u, file.channels);
    EXPECT_EQ(48000u, file.rate);
    EXPECT_EQ(4u * 24000u, file.samples.size());
}

// One recorder per card: a second one is refused before it opens the
// card, names the process that has it, and leaves its outputs untouched;
// the first one records on as if alone.
TEST_F(RealTimeTest, SecondRecorderOfACardIsRefusedNamingTheFirst) {
    int first_out[2];
    ASSERT_EQ(0, pipe(first_out));
    const pid_t first =
        start_tool({"--mode", "0", "-t", "5", "--raw", "-"}, first_out[1], (dir / "first.err").string());
    close(first_out[1]);
    pollfd entry{first_out[0], POLLIN, 0};
    ASSERT_EQ(1, poll(&entry, 1, 10000)) << "the first recorder wrote nothing";

    const int second_out = open((dir / "second.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const pid_t second =
        start_tool({"-n", "1000", "--wav", (dir / "b.wav").string()}, second_out, (dir / "second.err").string());
    close(second_out);
    int status = 0;
    ASSERT_EQ(second, waitpid(second, &status, 0));
    kill(first, SIGINT);
    test::CounterStream stream;
    char chunk[65536];
    for (ssize_t got; (got = read(first_out[0], chunk, sizeof chunk)) > 0;) {
        stream.add(reinterpret_cast<const uint8_t *>(chunk), static_cast<size_t>(got));
    }
    close(first_out[0]);
    int first_status = 0;
    waitpid(first, &first_status, 0);

    const auto text = [&](const char *name) {
        std::ifstream file(dir / name);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << text("second.err");
    EXPECT_EQ("corvane-acquire: card 0 is in use by process " + std::to_string(first) +
                  "; it reads one program at a time\n",
              text("second.err"));
    EXPECT_EQ("", text("second.out"));
    EXPECT_FALSE(fs::exists(dir / "b.wav"));
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 10) << text("first.err");
    EXPECT_LT(0u, stream.samples);
    EXPECT_EQ(0u, stream.breaks) << "the first recorder lost samples to the second";
}

struct InterruptCase {
    const char *name;
    int signal;
    std::vector<std::string> args;
};

void PrintTo(const InterruptCase &c, std::ostream *os) { *os << c.name; }

class InterruptLatencyTest : public RealTimeTest, public ::testing::WithParamInterface<InterruptCase> {};

// A read takes at most about a quarter of a second of card time, so the
// run ends within half a second and that read of the signal.
TEST_P(InterruptLatencyTest, EndsWithinHalfASecondAndARead) {
    const InterruptCase &c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-n", "1600000", "--raw", "-", "--wav", (dir / "r.wav").string()});
    const ChildRun run = run_paced(args, dir, c.signal);
    ASSERT_TRUE(run.ended) << "standard output did not end";
    EXPECT_EQ(10, run.status) << run.err;
    EXPECT_LT(run.seconds, 1.5) << "the run ended " << run.seconds << " s after the signal";
    EXPECT_NE(std::string::npos, run.err.find("\ninterrupted after ")) << run.err;
    EXPECT_TRUE(fs::exists(dir / "r.wav")) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptLatencyTest,
    ::testing::Values(InterruptCase{"int_at_the_lowest_rate", SIGINT, {"--rate", "1000"}},
                      InterruptCase{"term_with_sixteen_channels", SIGTERM, {"--rate", "1000", "--channels", "16"}},
                      InterruptCase{"hup_with_sixteen_channels", SIGHUP, {"--rate", "1000", "--channels", "16"}},
                      InterruptCase{"hup_at_the_top_rate", SIGHUP, {"--rate", "1000000"}}));

} // namespace
} // namespace acquire
