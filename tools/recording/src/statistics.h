// Minimum, maximum and mean of the samples as signed 16-bit values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recording {

class SampleStatistics {
  public:
    void add(const uint8_t *samples, size_t count);
    uint64_t count() const { return count_; }
    // Only meaningful once count() is nonzero.
    int16_t minimum() const { return minimum_; }
    int16_t maximum() const { return maximum_; }
    double mean() const;

  private:
    uint64_t count_ = 0;
    int16_t minimum_ = INT16_MAX;
    int16_t maximum_ = INT16_MIN;
    int64_t sum_ = 0;
};

} // namespace recording
