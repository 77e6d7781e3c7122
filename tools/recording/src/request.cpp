#include "request.h"

namespace recording {

int32_t card_rate(int32_t rate) { return rate / 1000 * 1000; }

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
