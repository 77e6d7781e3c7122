#include "frame_time.h"

#include "description.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace recording {
namespace {

std::string text_of(const FrameTime &time) {
    char text[FrameTime::longest_text];
    return {text, time.put(text)};
}

struct FrameRun {
    uint32_t rate;
    uint64_t first_frame;
    uint32_t frames;
};

void PrintTo(const FrameRun &run, std::ostream *os) { *os << run.rate << " from frame " << run.first_frame; }

class FrameTimeRun : public ::testing::TestWithParam<FrameRun> {};

// Where the double quotient is close enough to decide the seventh decimal,
// the text is that double printed to seven decimals, exact halves included.
TEST_P(FrameTimeRun, ReadsAsTheQuotientPrinted) {
    const FrameRun &run = GetParam();
    FrameTime time(run.rate, run.first_frame);
    for (uint64_t frame = run.first_frame; frame < run.first_frame + run.frames; ++frame) {
        ASSERT_EQ(frame, time.frame());
        char printed[40];
        std::snprintf(printed, sizeof printed, "%.7f", static_cast<double>(frame) / run.rate);
        ASSERT_EQ(printed, text_of(time)) << "frame " << frame;
        time.advance();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FrameTimeRun,
                         ::testing::Values(FrameRun{48000, 0, 200000},
                                           // Every sixth frame is an exact half of the seventh decimal.
                                           FrameRun{96000, 0, 200000}, FrameRun{32000, 0, 100000},
                                           // A second boundary, and seconds far from zero.
                                           FrameRun{1000000, 999990, 20}, FrameRun{999000, 123456789000, 100000},
                                           FrameRun{44100, 7 * 44100 - 3, 10}, FrameRun{1000, 0, 3000},
                                           FrameRun{2, 0, 5}));

// 1001001.0019499 4995/10^4 seconds: the double quotient next to it is
// 1001001.00194995, which prints as ...500.
TEST(FrameTime, ExactWhereTheDoubleQuotientIsNot) {
    EXPECT_EQ("1001001.0019499", text_of(FrameTime(999000, 1000000000948)));
    EXPECT_EQ("18446744073709551.6150000", text_of(FrameTime(1000, UINT64_MAX)));
}

// A file's or an event's start a year into a run is as exact as its first.
TEST(FramesDuration, IsExactToTheNanosecondAYearIntoTheRun) {
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const uint64_t year_at_48k = uint64_t{48000} * 86400 * 365;
    EXPECT_EQ(nanoseconds(20833), frames_duration(1, 48000));
    EXPECT_EQ(seconds(86400 * 365) + nanoseconds(20833), frames_duration(year_at_48k + 1, 48000));
    EXPECT_EQ(seconds(86400 * 365) + nanoseconds(999000000), frames_duration(uint64_t{1000} * 86400 * 365 + 999, 1000));
}

} // namespace
} // namespace recording
