#include "card_fixture.h"

#include <array>
#include <climits>

namespace corvane::test {
namespace {

using Block = std::array<uint8_t, 16>;
using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const Block &block) { return Bytes(block.begin(), block.end()); }

void expect_command(const RecordedRequest &request, const Block &block) {
    EXPECT_EQ(request.code, 0x222051u);
    EXPECT_EQ(request.input, (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(request.out_size, 16u);
    EXPECT_EQ(request.out_bytes, bytes_of(block));
}

struct ConfigureCase {
    int32_t mode, rate, option;
    Block block;
};

std::ostream &operator<<(std::ostream &out, const ConfigureCase &c) {
    return out << "mode " << c.mode << ", rate " << c.rate << ", option " << c.option;
}

class Configure : public CardFixture, public ::testing::WithParamInterface<ConfigureCase> {};

TEST_P(Configure, SendsOneNormalisedBlockOnTheCommandPipe) {
    const ConfigureCase &c = GetParam();
    EXPECT_NE(VXR_Configure(c.mode, c.rate, c.option, device), 0);
    ASSERT_EQ(card.requests.size(), 1u);
    expect_command(card.requests[0], c.block);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, Configure,
    ::testing::Values(ConfigureCase{2, 48000, 1, {0, 0x20, 0x30, 1}}, ConfigureCase{4, 1000000, 3, {0, 0x43, 0xE8, 3}},
                      ConfigureCase{5, 2000000, 7, {0, 0x03, 0xE8, 0}},
                      ConfigureCase{4, INT_MAX, 3, {0, 0x43, 0xE8, 3}}, ConfigureCase{4, 999999, 3, {0, 0x43, 0xE7, 3}},
                      ConfigureCase{-1, 500000, -1, {0, 0x01, 0xF4, 0}}, ConfigureCase{2, 44100, 1, {0, 0x20, 0x2C, 1}},
                      ConfigureCase{1, 999, 2, {0, 0x10, 0x00, 2}}, ConfigureCase{3, 255999, 3, {0, 0x30, 0xFF, 3}},
                      ConfigureCase{3, 256000, 0, {0, 0x31, 0x00, 0}}, ConfigureCase{0, 0, 0, {}},
                      ConfigureCase{INT_MIN, 1000, INT_MAX, {0, 0x00, 0x01, 0}},
                      // A negative rate is raised to 0, so it never reaches the mode's bits.
                      ConfigureCase{2, -999, 1, {0, 0x20, 0x00, 1}}, ConfigureCase{2, -48000, 1, {0, 0x20, 0x00, 1}},
                      ConfigureCase{2, -300000, 1, {0, 0x20, 0x00, 1}}, ConfigureCase{0, -300000, 0, {}},
                      ConfigureCase{2, -1000000, 1, {0, 0x20, 0x00, 1}},
                      ConfigureCase{4, INT_MIN, 3, {0, 0x40, 0x00, 3}}));

using Commands = CardFixture;

TEST_F(Commands, ConfigureAndStopReturnTheirWritesSuccessValueUnchanged) {
    card.script = {{7}, {FALSE}, {9}, {FALSE}};
    EXPECT_EQ(VXR_Configure(1, 1000, 1, device), 7);
    EXPECT_EQ(VXR_Configure(1, 1000, 1, device), 0);
    EXPECT_EQ(VXR_Stop(device), 9);
    EXPECT_EQ(VXR_Stop(device), 0);
    EXPECT_EQ(card.requests.size(), 4u) << "nothing is retried";
}

TEST_F(Commands, StopSendsTheStopBlock) {
    EXPECT_NE(VXR_Stop(device), 0);
    ASSERT_EQ(card.requests.size(), 1u);
    expect_command(card.requests[0], {0x20});
}

struct StartCase {
    BOOL write, first_read, second_read;
    int32_t result;
};

std::ostream &operator<<(std::ostream &out, const StartCase &c) {
    return out << "write " << c.write << ", reads " << c.first_read << " and " << c.second_read;
}

class Start : public CardFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(Start, MakesAllThreeRequestsAndSucceedsOnlyWhenAllDid) {
    const StartCase &c = GetParam();
    card.script = {{c.write}, {c.first_read}, {c.second_read}};
    EXPECT_EQ(VXR_Start(device), c.result);

    ASSERT_EQ(card.requests.size(), 3u);
    expect_command(card.requests[0], {0x21});
    for (int i = 1; i <= 2; ++i) {
        const RecordedRequest &read = card.requests[i];
        EXPECT_EQ(read.code, 0x22204Eu) << "request " << i;
        EXPECT_EQ(read.input, (Bytes{3, 0, 0, 0})) << "request " << i;
        EXPECT_EQ(read.out_size, 512u) << "request " << i;
        EXPECT_EQ(read.out, card.requests[0].out) << "one buffer for the command and both reads";
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Start,
                         ::testing::Values(StartCase{1, 1, 1, 1}, StartCase{1, 1, 6, 6}, StartCase{0, 1, 1, 0},
                                           StartCase{1, 0, 1, 0}, StartCase{1, 1, 0, 0}, StartCase{0, 0, 1, 0},
                                           StartCase{0, 1, 0, 0}, StartCase{1, 0, 0, 0}, StartCase{0, 0, 0, 0}));

TEST_F(Commands, TwoStartsMakeTheWholeSequenceTwice) {
    EXPECT_NE(VXR_Start(device), 0);
    EXPECT_NE(VXR_Start(device), 0);
    ASSERT_EQ(card.requests.size(), 6u);
    expect_command(card.requests[3], {0x21});
}

TEST(InvalidHandle, EveryFunctionGivesZero) {
    for (int32_t dead : {-1, 0, 0x12345678}) {
        winapi_standin::clear_call_log();
        uint16_t sample = 0xBEEF;
        EXPECT_EQ(VXR_Configure(1, 48000, 1, dead), 0) << dead;
        EXPECT_EQ(VXR_Start(dead), 0) << dead;
        EXPECT_EQ(VXR_Stop(dead), 0) << dead;
        EXPECT_EQ(VXR_DataIn(&sample, 1, dead), 0) << dead;
        // -1 is the current process's pseudo-handle, whose close succeeds.
        EXPECT_EQ(VXR_CloseDevice(dead), dead == -1 ? 1 : 0) << dead;
        EXPECT_EQ(sample, 0xBEEF) << dead;
        EXPECT_EQ(winapi_standin::call_log().controls, 6u) << "configure 1, start 3, stop 1, transfer 1";
    }
}

} // namespace
} // namespace corvane::test
