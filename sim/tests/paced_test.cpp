// The paced card against an injected clock: exact counts of what it made,
// kept, dropped and delivered at given nanoseconds.
#include "sim_device.h"
#include "sim_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

namespace {

constexpr uint64_t kMs = 1000000;

struct Try {
    sim_status status;
    uint64_t ready_ns;
};

class PacedCard : public testing::Test {
  protected:
    void power_on(uint32_t fifo_bytes, uint32_t rate_k, uint64_t start_ns) {
        sim_card_reset(&card_);
        const sim_pacing pacing{1, fifo_bytes};
        ASSERT_EQ(SIM_OK, sim_card_set_pacing(&card_, &pacing));
        ASSERT_EQ(SIM_OK,
                  command({SIM_COMMAND_CONFIGURE, static_cast<uint8_t>(rate_k >> 8), static_cast<uint8_t>(rate_k)},
                          start_ns));
        ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}, start_ns));
    }

    sim_status command(std::initializer_list<uint8_t> head, uint64_t now_ns) {
        std::array<uint8_t, SIM_COMMAND_BLOCK_SIZE> block{};
        std::copy(head.begin(), head.end(), block.begin());
        return sim_card_command(&card_, block.data(), SIM_COMMAND_BLOCK_SIZE, now_ns);
    }

    Try read(std::vector<uint8_t> &into, uint32_t length, uint64_t now_ns, sim_wait &wait) {
        into.assign(length, 0xEE);
        Try t{SIM_OK, 0};
        t.status = sim_card_read(&card_, now_ns, into.data(), length, &wait, &t.ready_ns);
        return t;
    }

    Try read(std::vector<uint8_t> &into, uint32_t length, uint64_t now_ns) {
        sim_wait wait{};
        return read(into, length, now_ns, wait);
    }

    uint64_t fill_at(uint64_t now_ns) {
        sim_card_advance(&card_, now_ns);
        return card_.fifo.fill;
    }

    sim_card card_{};
};

// The counter sample a stream offset holds, the preamble being before 0.
uint32_t counter_at(const std::vector<uint8_t> &bytes, size_t at) { return bytes[at] | bytes[at + 1] << 8; }

struct RateCase {
    uint32_t rate_k;
    uint64_t elapsed_ns;
    uint64_t samples;
};

void PrintTo(const RateCase &c, std::ostream *out) { *out << c.rate_k << "k after " << c.elapsed_ns << " ns"; }

class Rate : public PacedCard, public testing::WithParamInterface<RateCase> {};

TEST_P(Rate, MakesFloorOfTimeTimesRateSamples) {
    const RateCase &c = GetParam();
    power_on(0xFFFFFFFEu, c.rate_k, 5 * kMs);
    EXPECT_EQ(SIM_PREAMBLE_SIZE + 2 * c.samples, fill_at(5 * kMs + c.elapsed_ns))
        << "k " << c.rate_k << " after " << c.elapsed_ns << " ns";
    EXPECT_EQ(0u, card_.dropped);
}

INSTANTIATE_TEST_SUITE_P(Cases, Rate,
                         testing::Values(RateCase{1000, 0, 0}, RateCase{1000, 999, 0}, RateCase{1000, 1000, 1},
                                         RateCase{1000, 1000 * kMs, 1000000}, RateCase{48, 20833, 0},
                                         RateCase{48, 20834, 1}, RateCase{48, 1000 * kMs, 48000},
                                         RateCase{1, 999999, 0}, RateCase{1, 3600000 * kMs, 3600000},
                                         RateCase{0, 1000 * kMs, 0}, RateCase{997, 0x1'0000'0000, 4282082}));

struct WaitCase {
    uint32_t rate_k;
    uint32_t length;
    uint64_t wait_ns; // after the start, for the first length bytes after the preamble
};

void PrintTo(const WaitCase &c, std::ostream *out) { *out << c.length << " bytes at " << c.rate_k << "k"; }

class ReadWait : public PacedCard, public testing::WithParamInterface<WaitCase> {};

TEST_P(ReadWait, ReadGetsItsBytesWhenTheyExistAndNotBefore) {
    const WaitCase &c = GetParam();
    const uint64_t start = 7 * kMs;
    power_on(SIM_FIFO_DEFAULT_BYTES, c.rate_k, start);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SIM_OK, read(bytes, SIM_PREAMBLE_SIZE, start).status) << "the preamble is there at once";

    sim_wait wait{};
    const Try early = read(bytes, c.length, start, wait);
    ASSERT_EQ(SIM_PENDING, early.status);
    EXPECT_EQ(start + c.wait_ns, early.ready_ns);
    EXPECT_EQ(std::vector<uint8_t>(c.length, 0xEE), bytes);
    EXPECT_EQ(SIM_PENDING, read(bytes, c.length, early.ready_ns - 1, wait).status);
    ASSERT_EQ(SIM_OK, read(bytes, c.length, early.ready_ns, wait).status);
    for (uint32_t n = 0; n < c.length / 2; ++n)
        ASSERT_EQ(n, counter_at(bytes, 2 * n)) << "sample " << n;
    EXPECT_EQ(0u, card_.claimed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadWait,
                         testing::Values(WaitCase{1000, 2, 1000}, WaitCase{1000, 65024, 32512000},
                                         WaitCase{48, 2, 20834}, WaitCase{48, 3, 41667}, WaitCase{1, 200, 100 * kMs}));

TEST_F(PacedCard, FullFifoDropsWhatDoesNotFitAndTheStreamJumpsByIt) {
    const uint32_t fifo = 4096;
    power_on(fifo, 1000, 0);
    EXPECT_EQ(fifo, fill_at(10 * kMs));
    const uint64_t made = SIM_PREAMBLE_SIZE + 2 * 10000;
    EXPECT_EQ(made - fifo, card_.dropped);

    std::vector<uint8_t> kept;
    ASSERT_EQ(SIM_OK, read(kept, fifo, 10 * kMs).status);
    for (uint32_t i = 0; i < SIM_PREAMBLE_SIZE; i += 2)
        ASSERT_EQ(0xA5u | (i / 2 & 0xFF) << 8, counter_at(kept, i)) << "preamble word " << i / 2;
    const uint32_t last_kept = counter_at(kept, fifo - 2);
    EXPECT_EQ((fifo - SIM_PREAMBLE_SIZE) / 2 - 1, last_kept);

    std::vector<uint8_t> next;
    sim_wait wait{};
    const Try after = read(next, 4, 10 * kMs, wait);
    ASSERT_EQ(SIM_PENDING, after.status);
    EXPECT_EQ(10 * kMs + 2000, after.ready_ns);
    ASSERT_EQ(SIM_OK, read(next, 4, after.ready_ns, wait).status);
    EXPECT_EQ(last_kept + 1 + card_.dropped / 2, counter_at(next, 0));
    EXPECT_EQ(counter_at(next, 0) + 1, counter_at(next, 2));
    EXPECT_EQ(made + 4, card_.position);
    EXPECT_EQ(made - fifo, card_.dropped) << "nothing more dropped once there was room";
}

// The bytes a waiting read waits for flow into its buffer: a read larger
// than the FIFO completes, and the FIFO drops only once the read is done.
TEST_F(PacedCard, WaitingReadDrainsTheFifo) {
    const uint32_t fifo = 1024, length = 8192;
    power_on(fifo, 1000, 0);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SIM_OK, read(bytes, SIM_PREAMBLE_SIZE, 0).status);
    sim_wait wait{};
    const Try first = read(bytes, length, 0, wait);
    ASSERT_EQ(SIM_PENDING, first.status);
    EXPECT_EQ(4096u * 1000, first.ready_ns);
    EXPECT_EQ(2u * 3000, fill_at(3 * kMs)) << "held for the read, beyond the FIFO's size";
    EXPECT_EQ(0u, card_.dropped);

    // Tried late, it gets what it would have had at its ready time; the FIFO
    // then holds its size of what came after, and the rest is dropped.
    ASSERT_EQ(SIM_OK, read(bytes, length, 10 * kMs, wait).status);
    for (uint32_t n = 0; n < length / 2; ++n)
        ASSERT_EQ(n, counter_at(bytes, 2 * n)) << "sample " << n;
    EXPECT_EQ(2u * 10000 - length - fifo, card_.dropped);
    ASSERT_EQ(SIM_OK, read(bytes, fifo, 10 * kMs).status);
    EXPECT_EQ(length / 2, counter_at(bytes, 0));
    EXPECT_EQ(length / 2 + fifo / 2 - 1, counter_at(bytes, fifo - 2));
}

TEST_F(PacedCard, AWaitOutlivesAStopAndTakesTheNextStreamsFirstBytes) {
    power_on(SIM_FIFO_DEFAULT_BYTES, 1, 0);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(SIM_OK, read(bytes, SIM_PREAMBLE_SIZE, 0).status);
    sim_wait wait{};
    ASSERT_EQ(SIM_PENDING, read(bytes, 100, 0, wait).status);
    EXPECT_EQ(100u, card_.claimed);

    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_STOP}, kMs));
    const Try stopped = read(bytes, 100, 3600000 * kMs, wait);
    EXPECT_EQ(SIM_PENDING, stopped.status) << "the stop ended the wait";
    EXPECT_EQ(SIM_NEVER, stopped.ready_ns);
    EXPECT_EQ(std::vector<uint8_t>(100, 0xEE), bytes);
    EXPECT_EQ(SIM_ERR_NOT_STREAMING, read(bytes, 100, kMs).status) << "the next read fails";

    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}, 2 * kMs));
    ASSERT_EQ(SIM_OK, read(bytes, 100, 2 * kMs, wait).status);
    for (uint32_t i = 0; i < 100; i += 2)
        ASSERT_EQ(0xA5u | i << 7, counter_at(bytes, i)) << "preamble byte " << i;
    EXPECT_EQ(0u, card_.claimed);
}

TEST_F(PacedCard, AWaitOutlivesAResetAndHoldsRoomInTheNextStreamOnce) {
    power_on(SIM_FIFO_DEFAULT_BYTES, 1, 0);
    std::vector<uint8_t> bytes;
    sim_wait wait{};
    ASSERT_EQ(SIM_PENDING, read(bytes, 2000, 0, wait).status);
    power_on(SIM_FIFO_DEFAULT_BYTES, 1, kMs);
    EXPECT_EQ(0u, card_.claimed);
    ASSERT_EQ(SIM_PENDING, read(bytes, 2000, kMs, wait).status);
    ASSERT_EQ(SIM_PENDING, read(bytes, 2000, 2 * kMs, wait).status);
    EXPECT_EQ(2000u, card_.claimed) << "the wait holds room in the new stream once";
    ASSERT_EQ(SIM_OK, read(bytes, 2000, 1000 * kMs, wait).status);
    EXPECT_EQ(0u, card_.claimed);
    EXPECT_EQ(0u, counter_at(bytes, SIM_PREAMBLE_SIZE));
}

TEST_F(PacedCard, AtRateZeroOnlyThePreambleComes) {
    power_on(SIM_FIFO_DEFAULT_BYTES, 0, 0);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(SIM_OK, read(bytes, SIM_PREAMBLE_SIZE, 3600000 * kMs).status);
    const Try sample = read(bytes, 2, 3600000 * kMs);
    EXPECT_EQ(SIM_PENDING, sample.status);
    EXPECT_EQ(SIM_NEVER, sample.ready_ns);
}

TEST_F(PacedCard, NewRateCountsFromWhenItIsConfigured) {
    power_on(SIM_FIFO_DEFAULT_BYTES, 1, 0);
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_CONFIGURE, 0x03, 0xE8}, 1500000));
    EXPECT_EQ(SIM_PREAMBLE_SIZE + 2 * (1 + 500), fill_at(2 * kMs));
}

TEST_F(PacedCard, PacingTakesEffectAtTheNextStart) {
    sim_card_reset(&card_);
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}, 0));
    const sim_pacing paced{1, 1024};
    ASSERT_EQ(SIM_OK, sim_card_set_pacing(&card_, &paced));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(SIM_OK, read(bytes, 4096, 0).status) << "the running stream stays unpaced";
    ASSERT_EQ(SIM_OK, command({SIM_COMMAND_START}, 0));
    EXPECT_EQ(SIM_PENDING, read(bytes, 4096, 0).status);
}

TEST(PacingSetting, OddFifoOrFlagBeyondOneIsRejectedAndChangesNothing) {
    sim_card card{};
    sim_card_reset(&card);
    for (const sim_pacing bad : {sim_pacing{2, 1024}, sim_pacing{1, 1023}, sim_pacing{0, 0xFFFFFFFFu}}) {
        EXPECT_EQ(SIM_ERR_BAD_COMMAND, sim_card_set_pacing(&card, &bad)) << bad.paced << " " << bad.fifo_bytes;
        EXPECT_EQ(0u, card.pacing.paced);
        EXPECT_EQ(SIM_FIFO_DEFAULT_BYTES, card.pacing.fifo_bytes);
    }
    for (const sim_pacing good : {sim_pacing{1, 0}, sim_pacing{1, 0xFFFFFFFEu}, sim_pacing{0, 2}})
        EXPECT_EQ(SIM_OK, sim_card_set_pacing(&card, &good)) << good.paced << " " << good.fifo_bytes;
}

TEST(Fifo, WhileAllRunsAreHeldBytesAfterAGapAreDropped) {
    sim_fifo fifo;
    sim_fifo_clear(&fifo, 64, 0);
    uint64_t made = 0, dropped = 0;
    // Each round overfills the FIFO, then frees two bytes: the next bytes
    // kept start a run of their own.
    for (uint32_t round = 0; round < SIM_FIFO_RUNS; ++round) {
        made += 100;
        dropped += sim_fifo_put(&fifo, made, 0);
        ASSERT_EQ(64u, fifo.fill) << "round " << round;
        uint64_t offset = 0;
        ASSERT_NE(0u, sim_fifo_front(&fifo, &offset));
        sim_fifo_take(&fifo, 2);
    }
    ASSERT_EQ(SIM_FIFO_RUNS, fifo.runs_held);
    EXPECT_EQ(100u * SIM_FIFO_RUNS - 64 - 2 * (SIM_FIFO_RUNS - 1), dropped);
    EXPECT_EQ(100u, sim_fifo_put(&fifo, made + 100, 0));
    EXPECT_EQ(62u, fifo.fill);
}

TEST(Fifo, RunsComeOutInOrderWithTheirOffsets) {
    sim_fifo fifo;
    sim_fifo_clear(&fifo, 10, 4);
    EXPECT_EQ(0u, sim_fifo_put(&fifo, 10, 0));
    EXPECT_EQ(6u, sim_fifo_put(&fifo, 20, 0)); // keeps 10..13
    sim_fifo_take(&fifo, 3);                   // odd room: one byte stays unused
    EXPECT_EQ(8u, sim_fifo_put(&fifo, 30, 0)); // keeps 20..21
    uint64_t offset = 0;
    EXPECT_EQ(7u, sim_fifo_front(&fifo, &offset));
    EXPECT_EQ(7u, offset);
    sim_fifo_take(&fifo, 7);
    EXPECT_EQ(2u, sim_fifo_front(&fifo, &offset));
    EXPECT_EQ(20u, offset);
    sim_fifo_take(&fifo, 2);
    EXPECT_EQ(0u, sim_fifo_front(&fifo, &offset));
}

} // namespace
