// corvane-acquire against the card running in real time at its top rate
// with a 256 KiB FIFO, writing raw samples into a pipe whose reader stalls
// 300 ms every second, as a slow disk does: the ring must carry the card
// through every stall, and the smallest ring must not (the proof that the
// run can show a loss). The card's journal counts what its FIFO dropped;
// the counter mode shows any gap in the data.
#include "stalling_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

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
}

TEST(PacedCard, SmallestRingLosesSamplesInTheStalls) {
    const PacedRun run = test::run_with_stalling_reader({"--buffer", "0.001"}, 300ms, scratch_name("smallest"));
    ASSERT_TRUE(run.ended) << "standard output did not end";
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_LT(0u, run.dropped_bytes);
    EXPECT_EQ(5000000u, run.stream.samples);
    EXPECT_LT(0u, run.stream.breaks);
    EXPECT_NE(std::string::npos, run.err.find("corvane-acquire: warning: reading waited ")) << run.err;
}

} // namespace
} // namespace acquire
