#include "sim_card.h"
#include "sim_device.h"
#include "sim_protocol.h"
#include "sim_transients.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::vector<sim_transient> bursts_between(const sim_config &config, uint64_t first, uint64_t end) {
    std::vector<sim_transient> bursts(sim_transients_between(&config, first, end, nullptr, 0));
    EXPECT_EQ(bursts.size(), sim_transients_between(&config, first, end, bursts.data(), bursts.size()));
    return bursts;
}

// The samples the card streams from sample `first` on, read as a library
// reads them, in chunks.
std::vector<int16_t> streamed(const sim_config &config, uint64_t count) {
    sim_card card{};
    sim_card_reset(&card);
    card.config = config;
    const uint8_t start[SIM_COMMAND_BLOCK_SIZE] = {SIM_COMMAND_START};
    EXPECT_EQ(SIM_OK, sim_card_command(&card, start, SIM_COMMAND_BLOCK_SIZE, 0));
    std::vector<uint8_t> bytes(SIM_PREAMBLE_SIZE + 2 * count);
    for (size_t at = 0; at < bytes.size(); at += SIM_CHUNK_BYTES) {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(SIM_CHUNK_BYTES, bytes.size() - at));
        sim_wait wait{};
        uint64_t ready_ns = 0;
        EXPECT_EQ(SIM_OK, sim_card_read(&card, 0, bytes.data() + at, length, &wait, &ready_ns));
    }
    std::vector<int16_t> samples(count);
    for (uint64_t n = 0; n < count; ++n)
        samples[n] = static_cast<int16_t>(bytes[SIM_PREAMBLE_SIZE + 2 * n] | bytes[SIM_PREAMBLE_SIZE + 2 * n + 1] << 8);
    return samples;
}

struct SignalCase {
    uint32_t rate_k;
    uint32_t channels;
    uint32_t seed;
};

std::ostream &operator<<(std::ostream &out, const SignalCase &c) {
    return out << c.rate_k << " thousand samples/s, " << c.channels << " channels, seed " << c.seed;
}

class Signal : public testing::TestWithParam<SignalCase> {
  protected:
    sim_config config() const {
        const SignalCase &c = GetParam();
        return {SIM_MODE_COUNTER, c.rate_k, c.channels, c.seed};
    }
};

// Over two seconds of card time, every sample above the floor belongs to a
// burst the truth names, each burst starts at its peak on its own channel
// and grows no larger, and the card streams what the truth computes.
TEST_P(Signal, StreamHoldsTheTruthsBurstsOnTheFloor) {
    const sim_config c = config();
    const uint32_t channels = c.option;
    const uint64_t frames = 2 * 1000 * c.rate_k / channels;
    const std::vector<int16_t> samples = streamed(c, frames * channels);
    const std::vector<sim_transient> bursts = bursts_between(c, 0, frames);
    ASSERT_GE(bursts.size(), 3u) << "too few bursts to check";

    std::vector<int> burst_of(samples.size(), -1);
    for (size_t b = 0; b < bursts.size(); ++b) {
        const sim_transient &burst = bursts[b];
        ASSERT_LT(burst.channel, channels);
        ASSERT_GE(burst.frame, sim_transient_slot_frames(&c)) << "a burst in the first slot";
        ASSERT_GE(std::abs(burst.peak), SIM_TRANSIENT_PEAK_MIN) << "burst " << b;
        ASSERT_LE(std::abs(burst.peak), SIM_FULL_SCALE) << "burst " << b;
        ASSERT_EQ(sim_transient_burst_frames(&c), burst.frames);
        if (b > 0) {
            ASSERT_GE(burst.frame, bursts[b - 1].frame + bursts[b - 1].frames) << "bursts " << b - 1 << " and " << b;
        }
        for (uint32_t j = 0; j < burst.frames && burst.frame + j < frames; ++j)
            burst_of[(burst.frame + j) * channels + burst.channel] = static_cast<int>(b);
    }
    for (uint64_t n = 0; n < samples.size(); ++n) {
        ASSERT_EQ(static_cast<int16_t>(sim_sample(&c, n)), samples[n]) << "sample " << n;
        const int b = burst_of[n];
        if (b < 0) {
            ASSERT_LE(std::abs(samples[n]), SIM_TRANSIENT_FLOOR) << "sample " << n << " outside every burst";
        } else if (n / channels == bursts[b].frame) {
            ASSERT_EQ(bursts[b].peak, samples[n]) << "first sample of burst " << b;
        } else {
            ASSERT_LT(std::abs(samples[n]), std::abs(bursts[b].peak)) << "sample " << n << " of burst " << b;
        }
    }
}

// A burst is a 1 kHz cosine under an envelope of 0.75 to the millisecond.
TEST_P(Signal, BurstsAreDecayingOneKilohertzTones) {
    const sim_config c = config();
    const double frames_per_ms = static_cast<double>(c.rate_k) / c.option;
    for (const sim_transient &burst : bursts_between(c, 0, 5 * sim_transient_slot_frames(&c))) {
        for (uint32_t j = 0; j < burst.frames; ++j) {
            const double ms = j / frames_per_ms;
            const double truth = burst.peak * std::pow(0.75, ms) * std::cos(2 * std::acos(-1.0) * ms);
            const int got = static_cast<int16_t>(sim_sample(&c, (burst.frame + j) * c.option + burst.channel));
            // The envelope is interpolated between whole milliseconds.
            ASSERT_NEAR(truth, got, 0.02 * std::abs(burst.peak) + 5) << "frame " << j << " of a burst";
        }
    }
}

// The card's stream from any sample on, as a read mid-stream makes it, is
// sample for sample the truth's, far beyond 32-bit sample numbers too.
TEST_P(Signal, StreamFromAnySampleOnIsTheTruths) {
    const sim_config c = config();
    for (uint64_t first : {uint64_t{1}, uint64_t{0x1'0000'0003}, uint64_t{0xFF'FFFF'FF00}}) {
        std::vector<uint8_t> bytes(2 * 3 * sim_transient_slot_frames(&c) * c.option);
        sim_transient_samples(&c, first, bytes.data(), bytes.size() / 2);
        for (uint64_t i = 0; i < bytes.size() / 2; ++i) {
            const auto got = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
            ASSERT_EQ(sim_sample(&c, first + i), got) << "sample " << first + i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Configurations, Signal,
                         testing::Values(SignalCase{48, 1, SIM_SEED_DEFAULT}, SignalCase{1, 1, 5}, SignalCase{7, 3, 1},
                                         SignalCase{100, 2, 0xFFFFFFFFu}, SignalCase{1000, 1, 42},
                                         SignalCase{1000, 3, 42}));

TEST(Signal, SeedsPlaceTheirBurstsApart) {
    const sim_config one{SIM_MODE_COUNTER, 48, 1, 1};
    const sim_config two{SIM_MODE_COUNTER, 48, 1, 2};
    const uint64_t end = 100 * sim_transient_slot_frames(&one);
    const std::vector<sim_transient> first = bursts_between(one, 0, end), second = bursts_between(two, 0, end);
    size_t same = 0;
    for (const sim_transient &a : first) {
        for (const sim_transient &b : second)
            same += a.frame == b.frame;
    }
    // About half the slots hold a burst, at a place of their own.
    EXPECT_GT(first.size(), 30u);
    EXPECT_LT(first.size(), 70u);
    EXPECT_LT(same, 3u) << first.size() << " and " << second.size() << " bursts";
}

TEST(Signal, SeveralChannelsEachHaveBurstsOfTheirOwn) {
    const sim_config c{SIM_MODE_COUNTER, 48, 3, SIM_SEED_DEFAULT};
    std::vector<int> per_channel(3);
    for (const sim_transient &burst : bursts_between(c, 0, 100 * sim_transient_slot_frames(&c)))
        ++per_channel[burst.channel];
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_GT(per_channel[channel], 5) << "channel " << channel;
}

TEST(Signal, BetweenCountsWhatItHasNoRoomFor) {
    const sim_config c{SIM_MODE_COUNTER, 48, 1, SIM_SEED_DEFAULT};
    const std::vector<sim_transient> all = bursts_between(c, 0, 20 * sim_transient_slot_frames(&c));
    ASSERT_GE(all.size(), 3u);
    sim_transient room[2] = {};
    EXPECT_EQ(all.size(), sim_transients_between(&c, 0, 20 * sim_transient_slot_frames(&c), room, 2));
    EXPECT_EQ(all[1].frame, room[1].frame);
    // A range starting after a burst's first frame leaves it out.
    EXPECT_EQ(all.size() - 1,
              sim_transients_between(&c, all[0].frame + 1, 20 * sim_transient_slot_frames(&c), nullptr, 0));
    EXPECT_EQ(0u, sim_transients_between(&c, 5, 5, nullptr, 0));
}

TEST(Signal, FirstReachingIsTheFirstSampleAtTheLevel) {
    const sim_config c{SIM_MODE_COUNTER, 48, 2, 3};
    for (const sim_transient &burst : bursts_between(c, 0, 20 * sim_transient_slot_frames(&c))) {
        const int32_t sign = burst.peak > 0 ? 1 : -1;
        EXPECT_EQ(burst.frame, sim_transient_first_reaching(&c, &burst, burst.peak));
        EXPECT_EQ(burst.frame + burst.frames, sim_transient_first_reaching(&c, &burst, burst.peak + sign));
        // The other way, the first swing of the other sign half a millisecond on.
        const int32_t level = -sign * 4000;
        const uint64_t reached = sim_transient_first_reaching(&c, &burst, level);
        ASSERT_LT(reached, burst.frame + burst.frames);
        for (uint64_t frame = burst.frame; frame <= reached; ++frame) {
            const int value = static_cast<int16_t>(sim_sample(&c, frame * 2 + burst.channel));
            EXPECT_EQ(frame == reached, sign > 0 ? value <= level : value >= level) << "frame " << frame;
        }
    }
}

TEST(Signal, RateZeroIsSilent) {
    const sim_config c{SIM_MODE_COUNTER, 0, 1, 7};
    EXPECT_EQ(0u, sim_transient_slot_frames(&c));
    EXPECT_EQ(0u, sim_transients_between(&c, 0, 1000, nullptr, 0));
    std::vector<uint8_t> bytes(64, 0xEE);
    sim_transient_samples(&c, 99, bytes.data(), 32);
    EXPECT_EQ(std::vector<uint8_t>(64, 0), bytes);
    EXPECT_EQ(0, sim_sample(&c, 12345));
}

TEST(Signal, OnlyModeZeroWithAnOptionMakesIt) {
    for (uint32_t mode = 0; mode <= SIM_MODE_MAX; ++mode) {
        for (uint32_t option = 0; option <= SIM_OPTION_MAX; ++option) {
            const sim_config c{mode, 48, option};
            EXPECT_EQ(mode == SIM_MODE_COUNTER && option > 0, sim_transient_mode(&c) != 0)
                << "mode " << mode << " option " << option;
        }
    }
}

// The seed comes from the card's power-on, test control changes it at once,
// and a reset returns to the power-on seed.
TEST(Signal, DeviceTakesItsSeedFromPowerOnAndTestControl) {
    sim_device device{};
    const sim_pacing unpaced{0, SIM_FIFO_DEFAULT_BYTES};
    ASSERT_EQ(SIM_OK, sim_device_power_on(&device, &unpaced, 77));
    EXPECT_EQ(77u, device.card.config.seed);

    const uint32_t seed = 0x01020304;
    sim_wait wait{};
    const sim_request set{SIM_IOCTL_SET_SEED, &seed, sizeof seed, nullptr, 0};
    EXPECT_EQ(SIM_OK, sim_device_request(&device, &set, 0, &wait).status);
    EXPECT_EQ(seed, device.card.config.seed);
    const uint16_t too_short = 5;
    const sim_request short_seed{SIM_IOCTL_SET_SEED, &too_short, sizeof too_short, nullptr, 0};
    EXPECT_EQ(SIM_ERR_BAD_BUFFER, sim_device_request(&device, &short_seed, 0, &wait).status);
    EXPECT_EQ(seed, device.card.config.seed);

    const sim_request reset{SIM_IOCTL_RESET, nullptr, 0, nullptr, 0};
    EXPECT_EQ(SIM_OK, sim_device_request(&device, &reset, 0, &wait).status);
    EXPECT_EQ(77u, device.card.config.seed);
}

} // namespace
