#include "frame_time.h"

#include <charconv>
#include <cmath>

namespace recording {

namespace {

constexpr uint32_t units_per_second = 10000000;

} // namespace

FrameTime::FrameTime(uint32_t rate, uint64_t first_frame)
    : rate_(rate), step_units_(units_per_second / rate), step_remainder_(units_per_second % rate), frame_(first_frame),
      second_(first_frame / rate), frame_in_second_(static_cast<uint32_t>(first_frame % rate)),
      units_(uint64_t{frame_in_second_} * units_per_second / rate),
      remainder_(static_cast<uint32_t>(uint64_t{frame_in_second_} * units_per_second % rate)) {}

char *FrameTime::put(char *at) const {
    uint64_t second = second_;
    uint64_t units = units_;
    const uint64_t twice_remainder = 2 * uint64_t{remainder_};
    if (twice_remainder > rate_ || (twice_remainder == rate_ && half_rounds_up())) {
        ++units;
    }
    if (units == units_per_second) {
        units = 0;
        ++second;
    }
    at = std::to_chars(at, at + 20, second).ptr;
    *at++ = '.';
    for (int digit = decimals - 1; digit >= 0; --digit) {
        at[digit] = static_cast<char>('0' + units % 10);
        units /= 10;
    }
    return at + decimals;
}

void FrameTime::advance() {
    ++frame_;
    if (++frame_in_second_ == rate_) {
        frame_in_second_ = 0;
        ++second_;
        units_ = 0;
        remainder_ = 0;
        return;
    }
    units_ += step_units_;
    remainder_ += step_remainder_;
    if (remainder_ >= rate_) {
        remainder_ -= rate_;
        ++units_;
    }
}

// An exact half goes the way the double quotient frame / rate lies from it,
// so the column reads as that double printed to seven decimals wherever the
// double is close enough to decide the last digit.
bool FrameTime::half_rounds_up() const {
    const auto frames = static_cast<double>(frame_);
    const auto rate = static_cast<double>(rate_);
    const double excess = std::fma(frames / rate, rate, -frames);
    return excess > 0 || (excess == 0 && units_ % 2 == 1);
}

} // namespace recording
