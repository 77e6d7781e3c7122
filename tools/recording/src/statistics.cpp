/*
 * Running totals are kept per channel, and every query is computed from them on demand, so no
 * sample is stored. Adding a block first finishes a frame left open by the previous call, then
 * hands whole rows to a loop compiled for that channel count, and takes the remainder one sample
 * at a time. The channel position carried between calls ties these steps together: the row loop is
 * right only when it starts at channel 0.
 */
#include "statistics.h"

#include "writers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace recording {

namespace {

using Sums = SampleStatistics::Sums;

// Statistics cost a pass over every sample, so the loop is one the compiler
// turns into vector instructions: lanes of a fixed count, each with its own
// minimum, maximum and sums, and a sum that fits 32 bits per run. Eight
// 16-bit lanes are one SSE register; more of them spill and run at a third.
// A lane keeps one channel, so the count is a multiple of the channels.
constexpr size_t run_samples = 65536;
constexpr size_t most_channels = 16;

constexpr size_t lanes_for(size_t channels) {
    // The largest multiple of the channels within 8, or the channels themselves from 8 up: 2 gives
    // 8, 3 gives 6, 5 gives 5. Zero is answered only because the table below has an entry for it,
    // which must compile without dividing by zero.
    return channels == 0 ? 8 : channels >= 8 ? channels : channels * (8 / channels);
}

void add_one(Sums &sums, int16_t value) {
    sums.minimum = std::min(sums.minimum, value);
    sums.maximum = std::max(sums.maximum, value);
    sums.sum += value;
    // The largest product, -32768 squared, is 2^30 and still fits the signed 32-bit
    // multiplication.
    sums.squares += static_cast<uint64_t>(int32_t{value} * int32_t{value});
    ++sums.count;
}

// Whole rows of Lanes samples, the first of channel 0. Returns the samples taken.
template <size_t Lanes> size_t add_rows(const uint8_t *samples, size_t count, Sums *sums, size_t channels) {
    std::array<int16_t, Lanes> minimum;
    std::array<int16_t, Lanes> maximum;
    for (size_t lane = 0; lane < Lanes; ++lane) {
        // Lanes start from the channel's extremes so far, while their sums start at zero because
        // they are added to the channel's at the end.
        minimum[lane] = sums[lane % channels].minimum;
        maximum[lane] = sums[lane % channels].maximum;
    }
    std::array<int64_t, Lanes> total{};
    std::array<uint64_t, Lanes> squares{};
    const size_t whole = count - count % Lanes;
    for (size_t i = 0; i < whole;) {
        std::array<int32_t, Lanes> sum{};
        // A run is cut to whole rows. With the fewest lanes, 5, a lane takes 13107 samples, at
        // most about 429 million in magnitude, well inside 32 bits.
        for (const size_t end = std::min(whole, i + run_samples / Lanes * Lanes); i < end; i += Lanes) {
            for (size_t lane = 0; lane < Lanes; ++lane) {
                const int16_t value = sample_at(samples, i + lane);
                minimum[lane] = std::min(minimum[lane], value);
                maximum[lane] = std::max(maximum[lane], value);
                sum[lane] += value;
                squares[lane] += static_cast<uint64_t>(int32_t{value} * int32_t{value});
            }
        }
        for (size_t lane = 0; lane < Lanes; ++lane) {
            total[lane] += sum[lane];
        }
    }
    for (size_t lane = 0; lane < Lanes; ++lane) {
        Sums &channel = sums[lane % channels];
        channel.minimum = std::min(channel.minimum, minimum[lane]);
        channel.maximum = std::max(channel.maximum, maximum[lane]);
        channel.sum += total[lane];
        channel.squares += squares[lane];
        // Each lane took one sample a row, and several lanes may feed one channel: 20 samples of 2
        // channels make 2 rows of 8 lanes, so each channel gains 4 times 2, and 4 samples are left
        // to the caller.
        channel.count += whole / Lanes;
    }
    return whole;
}

using AddRows = size_t (*)(const uint8_t *, size_t, Sums *, size_t);

template <size_t... Channels>
constexpr std::array<AddRows, sizeof...(Channels)> rows_by_channels(std::index_sequence<Channels...>) {
    return {&add_rows<lanes_for(Channels)>...};
}
// Indexed directly by channel count, hence one entry more than the largest count.
constexpr auto add_rows_of = rows_by_channels(std::make_index_sequence<most_channels + 1>());

} // namespace

// At least one channel, so that the remainders taken by the channel count never divide by zero.
SampleStatistics::SampleStatistics(uint32_t channels) : sums_(std::max<uint32_t>(channels, 1)) {}

void SampleStatistics::add(const uint8_t *samples, size_t count) {
    const size_t channels = sums_.size();
    size_t i = 0;
    for (; i < count && next_channel_ != 0; ++i) {
        add_one(sums_[next_channel_], sample_at(samples, i));
        next_channel_ = static_cast<uint32_t>((next_channel_ + 1) % channels);
    }
    // Rows hold whole frames, so the next channel is still 0 afterwards. Streams with more
    // channels than the table covers go entirely through the loop below.
    if (channels <= most_channels) {
        i += add_rows_of[channels](samples + 2 * i, count - i, sums_.data(), channels);
    }
    for (; i < count; ++i) {
        add_one(sums_[next_channel_], sample_at(samples, i));
        next_channel_ = static_cast<uint32_t>((next_channel_ + 1) % channels);
    }
}

uint64_t SampleStatistics::count() const {
    uint64_t count = 0;
    for (const Sums &sums : sums_) {
        count += sums.count;
    }
    return count;
}

int16_t SampleStatistics::minimum() const {
    int16_t minimum = INT16_MAX;
    for (const Sums &sums : sums_) {
        minimum = std::min(minimum, sums.minimum);
    }
    return minimum;
}

int16_t SampleStatistics::maximum() const {
    int16_t maximum = INT16_MIN;
    for (const Sums &sums : sums_) {
        maximum = std::max(maximum, sums.maximum);
    }
    return maximum;
}

// Weighted by samples, not a mean of the channels' means: inside a frame some channels hold one
// sample more than others.
double SampleStatistics::mean() const {
    int64_t sum = 0;
    for (const Sums &sums : sums_) {
        sum += sums.sum;
    }
    const uint64_t samples = count();
    return samples == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(samples);
}

// A channel out of range throws std::out_of_range. The RMS is taken about zero, so a constant
// offset counts in it.
ChannelSummary SampleStatistics::channel(uint32_t channel) const {
    const Sums &sums = sums_.at(channel);
    ChannelSummary summary;
    summary.count = sums.count;
    summary.minimum = sums.minimum;
    summary.maximum = sums.maximum;
    if (sums.count != 0) {
        const auto samples = static_cast<double>(sums.count);
        summary.mean = static_cast<double>(sums.sum) / samples;
        summary.rms = std::sqrt(static_cast<double>(sums.squares) / samples);
    }
    return summary;
}

} // namespace recording
