#include "card_fixture.h"
#include "channel/channel.h"
#include "channel/vxr_requests.h"

namespace corvane::test {
namespace {

using Channel = CardFixture;
using Bytes = std::vector<uint8_t>;

TEST_F(Channel, WriteIsOneInputDirectRequestWithThePipeSelectorAsInput) {
    uint8_t block[16] = {0x21, 1, 2, 3};
    card.script.push_back({5});
    EXPECT_EQ(channel::pipe_write(device, 0x01020304, block, sizeof block), 5);

    ASSERT_EQ(card.requests.size(), 1u);
    const RecordedRequest &request = card.requests[0];
    EXPECT_EQ(request.code, 0x222051u);
    EXPECT_EQ(request.input, (Bytes{0x04, 0x03, 0x02, 0x01})) << "selector is 4 bytes, little-endian";
    EXPECT_EQ(request.out, block);
    EXPECT_EQ(request.out_size, 16u);
    EXPECT_EQ(winapi_standin::call_log().controls, 1u);
}

TEST_F(Channel, ReadIsOneOutputDirectRequestAndReportsTheBytesThatArrived) {
    uint8_t buffer[512];
    uint32_t bytes = 0xDEADBEEF;
    card.script.push_back({9, 300});
    EXPECT_EQ(channel::pipe_read(device, VXR_PIPE_DATA, buffer, sizeof buffer, &bytes), 9);
    EXPECT_EQ(bytes, 300u);

    ASSERT_EQ(card.requests.size(), 1u);
    const RecordedRequest &request = card.requests[0];
    EXPECT_EQ(request.code, 0x22204Eu);
    EXPECT_EQ(request.input, (Bytes{3, 0, 0, 0}));
    EXPECT_EQ(request.out, buffer);
    EXPECT_EQ(request.out_size, 512u);
}

TEST_F(Channel, FailedRequestGivesZero) {
    uint8_t buffer[4];
    uint32_t bytes = 0;
    card.script.push_back({FALSE});
    EXPECT_EQ(channel::pipe_read(device, VXR_PIPE_DATA, buffer, sizeof buffer, &bytes), 0);
    EXPECT_EQ(channel::pipe_write(-1, VXR_PIPE_COMMAND, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
} // namespace corvane::test
