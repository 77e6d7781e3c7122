#include "request.h"

#include <gtest/gtest.h>

namespace recording {
namespace {

TEST(Request, CardRateIsWholeThousands) {
    EXPECT_EQ(48000, card_rate(48999));
    EXPECT_EQ(1000, card_rate(1000));
    EXPECT_EQ(1000000, card_rate(1000000));
}

} // namespace
} // namespace recording
