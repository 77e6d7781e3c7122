// What a recording asks for: the outputs to write and the rate the card
// is given.
#pragma once

#include <cstdint>
#include <string>

namespace recording {

enum class OutputFormat { raw, csv, wav };

struct OutputRequest {
    OutputFormat format;
    std::string path;
};

// The rate the card runs at: the library passes whole thousands only.
int32_t card_rate(int32_t rate);

const char *format_name(OutputFormat format);

} // namespace recording
