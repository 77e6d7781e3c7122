// Minimum, maximum, mean and RMS of the samples as signed 16-bit values, of
// each channel and of all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace recording {

struct ChannelSummary {
    uint64_t count = 0;
    // Only meaningful once count is nonzero.
    int16_t minimum = INT16_MAX;
    int16_t maximum = INT16_MIN;
    double mean = 0;
    double rms = 0;
};

class SampleStatistics {
  public:
    explicit SampleStatistics(uint32_t channels = 1);
    // Samples of interleaved frames, in the order read; a call may end
    // inside a frame.
    void add(const uint8_t *samples, size_t count);
    uint64_t count() const;
    // Only meaningful once count() is nonzero.
    int16_t minimum() const;
    int16_t maximum() const;
    double mean() const;
    uint32_t channels() const { return static_cast<uint32_t>(sums_.size()); }
    ChannelSummary channel(uint32_t channel) const;

    struct Sums {
        uint64_t count = 0;
        int16_t minimum = INT16_MAX;
        int16_t maximum = INT16_MIN;
        int64_t sum = 0;
        uint64_t squares = 0;
    };

  private:
    std::vector<Sums> sums_;
    // The channel of the next sample.
    uint32_t next_channel_ = 0;
};

} // namespace recording
