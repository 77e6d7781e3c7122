// The command line of corvane-acquire: what to acquire and where to put it.
#pragma once

#include "acquisition.h"
#include "request.h"

#include <cstdint>
#include <string>
#include <vector>

namespace acquire {

struct Options {
    int32_t card = 0;
    int32_t mode = 1;
    // Frames a second, as asked; see recording::frame_rate.
    int32_t rate = 48000;
    int32_t option = 0;
    uint32_t channels = 1;
    // Always a whole number of frames (multiples of channels).
    uint64_t samples = 0;
    // Until interrupted; samples is then 0.
    bool continuous = false;
    // The ring between reading and writing, in seconds at the card's rate.
    double buffer_seconds = 4;
    // Samples the card keeps while reading is behind.
    uint64_t card_buffer = recording::simulated_card_holds;
    std::vector<recording::OutputRequest> outputs;
};

struct ParsedArguments {
    enum class Action { acquire, help, version, error };
    Action action = Action::error;
    Options options;
    std::string error;
};

// args excludes the program name.
ParsedArguments parse_arguments(const std::vector<std::string> &args);

std::string help_text();
std::string version_text();

} // namespace acquire
