// Checks a stream of the simulated card's counter mode, where sample n is
// n mod 65536: a sample dropped anywhere shows as a break in the count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace acquire::test {

struct CounterStream {
    uint64_t samples = 0;
    // Places where a sample is not its predecessor plus one; the first
    // sample counts as a break unless it is 0.
    uint64_t breaks = 0;

    void add(const uint8_t *bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (odd_byte_) {
                const auto sample = static_cast<uint16_t>(low_byte_ | bytes[i] << 8);
                if (sample != static_cast<uint16_t>(expected_)) {
                    ++breaks;
                }
                expected_ = static_cast<uint16_t>(sample + 1);
                ++samples;
            } else {
                low_byte_ = bytes[i];
            }
            odd_byte_ = !odd_byte_;
        }
    }

  private:
    bool odd_byte_ = false;
    uint8_t low_byte_ = 0;
    uint16_t expected_ = 0;
};

} // namespace acquire::test
