#include "statistics.h"

#include "writers.h"

#include <algorithm>

namespace acquire {

void SampleStatistics::add(const uint8_t *samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int16_t value = sample_at(samples, i);
        minimum_ = std::min(minimum_, value);
        maximum_ = std::max(maximum_, value);
        sum_ += value;
    }
    count_ += count;
}

double SampleStatistics::mean() const {
    return count_ == 0 ? 0.0 : static_cast<double>(sum_) / static_cast<double>(count_);
}

} // namespace acquire
