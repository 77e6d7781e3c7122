// The time column of CSV output: frame / rate seconds to seven decimals,
// for frames in sequence. Integers throughout, so it stays exact however
// long the recording runs, and one addition per frame instead of a division.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recording {

class FrameTime {
  public:
    FrameTime(uint32_t rate, uint64_t first_frame);

    uint64_t frame() const { return frame_; }
    // Writes the time of frame() (at most 28 characters) and returns the end.
    char *put(char *at) const;
    void advance();

    static constexpr int decimals = 7;
    static constexpr size_t longest_text = 20 + 1 + decimals;

  private:
    bool half_rounds_up() const;

    uint32_t rate_;
    uint32_t step_units_;
    uint32_t step_remainder_;
    uint64_t frame_;
    uint64_t second_;
    uint32_t frame_in_second_;
    // frame_in_second_ * 10^7 / rate_: its quotient, and what that leaves over
    uint64_t units_;
    uint32_t remainder_;
};

} // namespace recording
