// What a recording asks for: the outputs to write and the rate the card
// is given.
#pragma once

#include <cstdint>
#include <string>

namespace recording {

enum class OutputFormat { raw, csv, wav };

// The card and the stream asked of it.
struct StreamRequest {
    int32_t card = 0;
    int32_t mode = 1;
    // Frames a second, as asked; see frame_rate.
    int32_t rate = 48000;
    int32_t option = 0;
    uint32_t channels = 1;
};

struct OutputRequest {
    OutputFormat format;
    std::string path;
    // A named file replaces what has its name when it is complete, as
    // asked; without that, a file that took the name during the run stays
    // and the output takes a free name beside it.
    bool replaces = true;
};

// A rate counts frames a second, the samples of each channel. The card
// makes rate x channels samples a second in all and is given whole
// thousands of them only (the library passes the rate in thousands), so a
// recording runs at the largest frame rate up to the one asked whose
// samples in all are whole thousands.
uint32_t frame_rate(int32_t rate, uint32_t channels);
// What the card is given: frame_rate x channels samples a second.
int32_t card_rate(int32_t rate, uint32_t channels);

const char *format_name(OutputFormat format);

} // namespace recording
