#include "request.h"

#include <gtest/gtest.h>

namespace recording {
namespace {

struct RateCase {
    int32_t asked;
    uint32_t channels;
    uint32_t frames_per_second;
};

// The card gets whole thousands of samples a second in all.
TEST(Request, FrameRateGivesTheCardWholeThousands) {
    for (const RateCase &c :
         {RateCase{48999, 1, 48000}, RateCase{1000, 1, 1000}, RateCase{1000000, 1, 1000000}, RateCase{48500, 2, 48500},
          RateCase{48700, 2, 48500}, RateCase{44100, 4, 44000}, RateCase{44250, 4, 44250}, RateCase{1500, 3, 1000},
          RateCase{62500, 16, 62500}, RateCase{1060, 16, 1000}, RateCase{1125, 16, 1125}, RateCase{1200, 5, 1200}}) {
        EXPECT_EQ(c.frames_per_second, frame_rate(c.asked, c.channels)) << c.asked << " with " << c.channels;
        EXPECT_EQ(0, card_rate(c.asked, c.channels) % 1000) << c.asked << " with " << c.channels;
        EXPECT_EQ(static_cast<int32_t>(c.frames_per_second * c.channels), card_rate(c.asked, c.channels));
    }
}

} // namespace
} // namespace recording
