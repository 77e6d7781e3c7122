#include "sim_card.h"
#include "sim_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

using Block = std::array<uint8_t, SIM_COMMAND_BLOCK_SIZE>;

Block block(std::initializer_list<uint8_t> head) {
    Block b{};
    std::copy(head.begin(), head.end(), b.begin());
    return b;
}

sim_status command(sim_card &card, const Block &b, uint64_t now_ns = 0) {
    return sim_card_command(&card, b.data(), SIM_COMMAND_BLOCK_SIZE, now_ns);
}

// One try of a read that does not wait, as an unpaced card serves it.
sim_status read(sim_card &card, uint8_t *dest, uint32_t length) {
    sim_wait wait{};
    uint64_t ready_ns = 0;
    return sim_card_read(&card, 0, dest, length, &wait, &ready_ns);
}

struct ConfigureCase {
    Block block;
    sim_config expected;
};

void PrintTo(const ConfigureCase &c, std::ostream *out) {
    *out << "mode " << c.expected.mode << " rate " << c.expected.rate_k << "k option " << c.expected.option;
}

class Configure : public testing::TestWithParam<ConfigureCase> {};

TEST_P(Configure, DecodesModeRateAndOption) {
    sim_card card{};
    sim_card_reset(&card);
    card.config = {9, 9, 9};
    ASSERT_EQ(SIM_OK, command(card, GetParam().block));
    EXPECT_EQ(GetParam().expected.mode, card.config.mode);
    EXPECT_EQ(GetParam().expected.rate_k, card.config.rate_k);
    EXPECT_EQ(GetParam().expected.option, card.config.option);
    EXPECT_FALSE(card.streaming);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Configure,
                         testing::Values(ConfigureCase{block({0x00, 0x00, 0x00, 0x00}), {0, 0, 0}},
                                         ConfigureCase{block({0x00, 0x13, 0xE8, 0x02}), {1, 1000, 2}},
                                         ConfigureCase{block({0x00, 0x40, 0x01, 0x03}), {4, 1, 3}},
                                         ConfigureCase{block({0x00, 0x21, 0x00, 0x00}), {2, 256, 0}}));

struct RejectedCase {
    const char *name;
    Block block;
};

void PrintTo(const RejectedCase &c, std::ostream *os) { *os << c.name; }

class RejectedBlock : public testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedBlock, IsAnErrorAndChangesNothing) {
    sim_card card{};
    sim_card_reset(&card);
    ASSERT_EQ(SIM_OK, command(card, block({0x00, 0x31, 0x2C, 0x01})));
    ASSERT_EQ(SIM_OK, command(card, block({SIM_COMMAND_START})));
    card.position = 77;

    EXPECT_EQ(SIM_ERR_BAD_COMMAND, command(card, GetParam().block));
    EXPECT_EQ(3u, card.config.mode);
    EXPECT_EQ(300u, card.config.rate_k);
    EXPECT_EQ(1u, card.config.option);
    EXPECT_TRUE(card.streaming);
    EXPECT_EQ(77u, card.position);
}

Block with_last(Block b, uint8_t last) {
    b[SIM_COMMAND_BLOCK_SIZE - 1] = last;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, RejectedBlock,
    testing::Values(RejectedCase{"mode 5", block({0x00, 0x50, 0x00, 0x00})},
                    RejectedCase{"rate 1001 thousand", block({0x00, 0x03, 0xE9, 0x00})},
                    RejectedCase{"option 4", block({0x00, 0x10, 0x01, 0x04})},
                    RejectedCase{"configure with its last byte set", with_last(block({0x00, 0x10, 0x01}), 1)},
                    RejectedCase{"stop with its last byte set", with_last(block({SIM_COMMAND_STOP}), 1)},
                    RejectedCase{"start with its second byte set", block({SIM_COMMAND_START, 0x01})},
                    RejectedCase{"command 0x22", block({0x22})}, RejectedCase{"command 0xFF", block({0xFF})}));

TEST(CommandLength, OtherThanOneBlockIsAnError) {
    sim_card card{};
    sim_card_reset(&card);
    const Block start = block({SIM_COMMAND_START});
    for (uint32_t length : {0u, 15u, 17u}) {
        EXPECT_EQ(SIM_ERR_BAD_COMMAND, sim_card_command(&card, start.data(), length, 0)) << "length " << length;
        EXPECT_FALSE(card.streaming) << "length " << length;
    }
}

TEST(Read, WithoutStreamFailsAndWritesNothing) {
    sim_card card{};
    sim_card_reset(&card);
    std::vector<uint8_t> buffer(8, 0xEE);
    EXPECT_EQ(SIM_ERR_NOT_STREAMING, read(card, buffer.data(), 8));

    ASSERT_EQ(SIM_OK, command(card, block({SIM_COMMAND_START})));
    ASSERT_EQ(SIM_OK, command(card, block({SIM_COMMAND_STOP})));
    EXPECT_EQ(SIM_ERR_NOT_STREAMING, read(card, buffer.data(), 8));
    EXPECT_EQ(std::vector<uint8_t>(8, 0xEE), buffer);
}

TEST(Read, PreambleThenCounterInOddPieces) {
    sim_card card{};
    sim_card_reset(&card);
    ASSERT_EQ(SIM_OK, command(card, block({SIM_COMMAND_START})));
    const uint32_t total = SIM_PREAMBLE_SIZE + 2 * 70000;
    std::vector<uint8_t> stream(total + 1, 0xEE);
    uint32_t at = 0;
    for (uint32_t piece = 1; at < total; piece = piece * 3 + 1) {
        const uint32_t n = std::min(piece, total - at);
        ASSERT_EQ(SIM_OK, read(card, stream.data() + at, n));
        at += n;
    }
    EXPECT_EQ(0xEE, stream[total]);

    for (uint32_t i = 0; i < SIM_PREAMBLE_SIZE; i += 2) {
        ASSERT_EQ(0xA5, stream[i]) << "preamble byte " << i;
        ASSERT_EQ(static_cast<uint8_t>(i / 2), stream[i + 1]) << "preamble byte " << i + 1;
    }
    for (uint32_t n = 0; n < 70000; ++n) {
        const uint32_t at_sample = SIM_PREAMBLE_SIZE + 2 * n;
        const uint32_t got = stream[at_sample] | stream[at_sample + 1] << 8;
        ASSERT_EQ(n % 65536, got) << "sample " << n;
    }
}

TEST(Read, StartRestartsTheStream) {
    sim_card card{};
    sim_card_reset(&card);
    ASSERT_EQ(SIM_OK, command(card, block({SIM_COMMAND_START})));
    std::vector<uint8_t> first(SIM_PREAMBLE_SIZE + 10), again(first.size(), 0xEE);
    ASSERT_EQ(SIM_OK, read(card, first.data(), static_cast<uint32_t>(first.size())));
    ASSERT_EQ(SIM_OK, command(card, block({SIM_COMMAND_START})));
    ASSERT_EQ(SIM_OK, read(card, again.data(), static_cast<uint32_t>(again.size())));
    EXPECT_EQ(first, again);
}

struct SampleCase {
    sim_config config;
    uint64_t n;
    int16_t expected;
};

void PrintTo(const SampleCase &c, std::ostream *out) {
    *out << "mode " << c.config.mode << " rate " << c.config.rate_k << "k option " << c.config.option << " sample "
         << c.n;
}

class Sample : public testing::TestWithParam<SampleCase> {};

TEST_P(Sample, FollowsModeRateAndOption) {
    const SampleCase &c = GetParam();
    EXPECT_EQ(c.expected, static_cast<int16_t>(sim_sample(&c.config, c.n)))
        << "mode " << c.config.mode << " k " << c.config.rate_k << " option " << c.config.option << " n " << c.n;
}

INSTANTIATE_TEST_SUITE_P(
    Waveforms, Sample,
    testing::Values(SampleCase{{SIM_MODE_COUNTER, 5, 0}, 65537, 1}, SampleCase{{SIM_MODE_COUNTER, 0, 0}, 65535, -1},
                    SampleCase{{SIM_MODE_SINE, 4, 0}, 1, 32767}, SampleCase{{SIM_MODE_SINE, 4, 0}, 3, -32767},
                    SampleCase{{SIM_MODE_SINE, 4, 0}, 6, 0}, SampleCase{{SIM_MODE_SINE, 4, 1}, 5, 16383},
                    SampleCase{{SIM_MODE_SINE, 0, 0}, 5, 0}, SampleCase{{SIM_MODE_TRIANGLE, 8, 0}, 1, 16383},
                    SampleCase{{SIM_MODE_TRIANGLE, 8, 0}, 2, 32767}, SampleCase{{SIM_MODE_TRIANGLE, 8, 0}, 4, 0},
                    SampleCase{{SIM_MODE_TRIANGLE, 8, 3}, 14, -4095}, SampleCase{{SIM_MODE_SQUARE, 4, 0}, 1, 32767},
                    SampleCase{{SIM_MODE_SQUARE, 4, 2}, 2, -8191}, SampleCase{{SIM_MODE_SAWTOOTH, 4, 0}, 0, -32767},
                    SampleCase{{SIM_MODE_SAWTOOTH, 4, 0}, 2, 0}, SampleCase{{SIM_MODE_SAWTOOTH, 4, 0}, 3, 16383}));

TEST(Sample, SineIsWithinFiveCountsOfTheTrueSine) {
    for (uint32_t k : {3u, 7u, 250u, 1000u}) {
        const sim_config config{SIM_MODE_SINE, k, 0};
        for (uint32_t n = 0; n < k; ++n) {
            const double truth = SIM_FULL_SCALE * std::sin(2 * std::acos(-1.0) * n / k);
            const int got = static_cast<int16_t>(sim_sample(&config, n));
            ASSERT_NEAR(truth, got, 5.0) << "k " << k << " n " << n;
        }
    }
}

TEST(Sample, PeriodHoldsBeyondThirtyTwoBitIndices) {
    const sim_config config{SIM_MODE_SINE, 997, 0};
    for (uint64_t n : {uint64_t{0x100000000}, uint64_t{0x3'0000'00FA}, uint64_t{0xFFFF'FFFF'FFFF'FF00}}) {
        const uint64_t reduced = n % 997;
        EXPECT_EQ(sim_sample(&config, reduced), sim_sample(&config, n)) << "n " << n;
        EXPECT_EQ(sim_sample(&config, reduced + 1), sim_sample(&config, n + 1)) << "n " << n + 1;
    }
}

} // namespace
