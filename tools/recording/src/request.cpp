#include "request.h"

#include <numeric>

namespace recording {

uint32_t frame_rate(int32_t rate, uint32_t channels) {
    const uint32_t step = 1000 / std::gcd(channels, 1000u);
    return static_cast<uint32_t>(rate) / step * step;
}

int32_t card_rate(int32_t rate, uint32_t channels) {
    return static_cast<int32_t>(frame_rate(rate, channels) * channels);
}

const char *format_name(OutputFormat format) {
    switch (format) {
    case OutputFormat::raw:
        return "raw";
    case OutputFormat::csv:
        return "CSV";
    case OutputFormat::wav:
        return "WAV";
    }
    return "?";
}

} // namespace recording
