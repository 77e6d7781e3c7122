#include "statistics.h"

#include "writers.h"

#include <algorithm>
#include <array>

namespace recording {

namespace {

// Statistics cost a pass over every sample, so the loop is one the compiler
// turns into vector instructions: lanes of a fixed count, each with its own
// minimum, maximum and sum, and a sum that fits 32 bits per run. Eight 16-bit
// lanes are one SSE register; more of them spill and run at a third.
constexpr size_t lanes = 8;
constexpr size_t run_samples = 65536;

} // namespace

void SampleStatistics::add(const uint8_t *samples, size_t count) {
    std::array<int16_t, lanes> minimum;
    std::array<int16_t, lanes> maximum;
    minimum.fill(minimum_);
    maximum.fill(maximum_);
    size_t i = 0;
    for (size_t whole = count - count % lanes; i < whole;) {
        std::array<int32_t, lanes> sum{};
        for (const size_t end = std::min(whole, i + run_samples); i < end; i += lanes) {
            for (size_t lane = 0; lane < lanes; ++lane) {
                const int16_t value = sample_at(samples, i + lane);
                minimum[lane] = std::min(minimum[lane], value);
                maximum[lane] = std::max(maximum[lane], value);
                sum[lane] += value;
            }
        }
        for (const int32_t lane_sum : sum) {
            sum_ += lane_sum;
        }
    }
    for (; i < count; ++i) {
        const int16_t value = sample_at(samples, i);
        minimum[0] = std::min(minimum[0], value);
        maximum[0] = std::max(maximum[0], value);
        sum_ += value;
    }
    minimum_ = *std::min_element(minimum.begin(), minimum.end());
    maximum_ = *std::max_element(maximum.begin(), maximum.end());
    count_ += count;
}

double SampleStatistics::mean() const {
    return count_ == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(count_);
}

} // namespace recording
