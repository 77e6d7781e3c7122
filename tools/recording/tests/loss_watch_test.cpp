#include "loss_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace recording {
namespace {

// A card at 1000 samples/s that holds 100 of them. Where the first loss
// is counts in seconds of what was read: the card fills up with the 100
// samples after those read before the read that finds it behind.
struct Read {
    double seconds;
    uint64_t samples_read;
    bool waited;
};

struct LossCase {
    const char *name;
    std::vector<Read> reads;
    uint64_t lost;
    uint64_t stretches;
    double first_loss_seconds;
};

void PrintTo(const LossCase &c, std::ostream *os) { *os << c.name; }

class LossWatchTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossWatchTest, CountsWhatTheCardCannotHaveKept) {
    const LossCase &c = GetParam();
    LossWatch watch(1000, 100);
    for (const Read &read : c.reads) {
        watch.read(read.seconds, read.samples_read, read.waited);
    }
    EXPECT_EQ(c.lost, watch.lost());
    EXPECT_EQ(c.stretches, watch.stretches());
    if (c.stretches != 0) {
        EXPECT_NEAR(c.first_loss_seconds, watch.first_loss_seconds(), 0.01);
    }
}

// The tolerance takes a thousandth of what the card made since the stretch began.
INSTANTIATE_TEST_SUITE_P(
    Table, LossWatchTest,
    ::testing::Values(
        LossCase{"keeping_up", {{0.25, 250, true}, {0.5, 500, true}, {1, 1000, true}}, 0, 0, 0},
        // Behind by the whole buffer and no more: nothing lost.
        LossCase{"behind_by_the_buffer", {{0.25, 150, false}, {1, 899, false}}, 0, 0, 0},
        // A stall of 2 s: of the 2000 made, 100 were read and 100 kept; the
        // rest, less the tolerance, is gone.
        LossCase{"one_stall", {{0.25, 250, true}, {2.25, 350, false}, {2.3, 2300, true}}, 1798, 1, 0.35},
        // The largest shortfall of a stretch counts, not the sum of its reads.
        LossCase{"one_stretch_read_in_pieces",
                 {{2, 100, false}, {2.01, 200, false}, {2.02, 300, false}, {2.03, 2030, true}},
                 1798,
                 1,
                 0.1},
        // Two stalls, each after a read that waited: the losses add up.
        LossCase{"two_stalls",
                 {{1, 1000, true}, {3, 1100, false}, {3.25, 3350, true}, {5.25, 3450, false}, {5.5, 5700, true}},
                 3596,
                 2,
                 1.1},
        // Without a read that waited the first loss may still be caught
        // up with; what the card cannot have kept stays counted.
        LossCase{"loss_then_catching_up_without_a_wait", {{3, 100, false}, {4, 4000, false}}, 2797, 1, 0.1},
        // A stall the card could not hold: it then holds the 100 samples
        // after the 250 read before it. The run ends while it reads them:
        // nothing of what it read is lost.
        LossCase{"stall_then_end_within_what_the_card_held",
                 {{0.25, 250, true}, {2.25, 300, false}, {2.26, 350, false}},
                 0,
                 0,
                 0},
        // One sample further lies after the gap.
        LossCase{"stall_then_one_sample_past_what_the_card_held",
                 {{0.25, 250, true}, {2.25, 300, false}, {2.26, 351, false}},
                 1848,
                 1,
                 0.35},
        // A read larger than the card holds goes past it at once.
        LossCase{"stall_then_a_read_past_what_the_card_held", {{0.25, 250, true}, {2.25, 400, false}}, 1748, 1, 0.35},
        // A card slower than nominal within the tolerance loses nothing.
        LossCase{"slow_clock_within_the_tolerance", {{1000, 999400, false}}, 0, 0, 0}));

} // namespace
} // namespace recording
