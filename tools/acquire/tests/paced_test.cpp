// corvane-acquire against the card running in real time at its top rate
// with a 256 KiB FIFO, writing raw samples into a pipe whose reader stalls
// 300 ms every second, as a slow disk does: the ring must carry the card
// through every stall, and the smallest ring must not (the proof that the
// run can show a loss). The card's journal counts what its FIFO dropped;
// the counter mode shows any gap in the data.
#include "stalling_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <unistd.h>

namespace acquire {
namespace {

using test::PacedRun;
using namespace std::chrono_literals;

std::string scratch_name(const char *what) {
    return (std::filesystem::temp_directory_path() / ("acquire-paced-" + std::to_string(getpid()) + what)).string();
}

TEST(PacedCard, DefaultRingCarriesTheCardThroughStallsOfTheReader) {
    const PacedRun run = test::run_with_stalling_reader({}, 300ms, scratch_name("default"));
    ASSERT_TRUE(run.ended) << "standard output did not end";
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, run.dropped_bytes);
    EXPECT_EQ(5000000u, run.stream.samples);
    EXPECT_EQ(0u, run.stream.breaks);
    EXPECT_EQ(std::string::npos, run.err.find("warning")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("lost")) << run.err;
}

// The loss shows in the exit status and the summary, counted from the
// card's clock: never more than the card dropped, and short of it by at
// most about one read (32512 samples) for each stall, when the card's
// buffer was not quite full as the count was taken.
TEST(PacedCard, SmallestRingLosesSamplesInTheStallsAndSaysHowMany) {
    const PacedRun run = test::run_with_stalling_reader({"--buffer", "0.001"}, 300ms, scratch_name("smallest"));
    ASSERT_TRUE(run.ended) << "standard output did not end";
    EXPECT_EQ(12, run.status) << run.err;
    EXPECT_LT(0u, run.dropped_bytes);
    EXPECT_EQ(5000000u, run.stream.samples);
    EXPECT_LT(0u, run.stream.breaks);
    EXPECT_NE(std::string::npos, run.err.find("corvane-acquire: warning: reading waited ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("corvane-acquire: reading fell behind card 0 by more than the 131072 "
                                              "samples it holds: at least "))
        << run.err;
    std::smatch lost;
    ASSERT_TRUE(std::regex_search(run.err, lost,
                                  std::regex("\nlost +at least ([0-9]+) samples the card made, the "
                                             "first from about [0-9.]+ s on\n")))
        << run.err;
    const uint64_t said = std::stoull(lost[1]);
    const uint64_t dropped = run.dropped_bytes / 2;
    EXPECT_LE(said, dropped) << run.err;
    EXPECT_GE(said + run.stalls * 40000, dropped)
        << run.err << "\nthe card dropped " << dropped << " samples in " << run.stalls << " stalls";
}

// A stall far longer than the card holds, and the count reached while
// reading still takes what the card held: the card dropped samples, but
// only after the last one the run delivered, so the recording is whole.
// Six reads of 32512; the ring's two blocks and the card's 131072 samples
// hold them all when the stall begins.
TEST(PacedCard, LossAfterTheLastSampleReadIsNoLossOfTheRecording) {
    const PacedRun run = test::run_stalled_from_the_start(
        {"--mode", "0", "--rate", "1000000", "-n", "195072", "--buffer", "0.001", "--raw", "-"}, 1000ms,
        scratch_name("held"));
    ASSERT_TRUE(run.ended) << "standard output did not end";
    EXPECT_LT(0u, run.dropped_bytes) << "the card dropped nothing: the stall proves nothing";
    EXPECT_EQ(195072u, run.stream.samples);
    EXPECT_EQ(0u, run.stream.breaks);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("\nlost ")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("missing")) << run.err;
}

} // namespace
} // namespace acquire
