// The command line of corvane-acquire: what to acquire and where to put it.
#pragma once

#include "acquisition.h"
#include "channel_setup.h"
#include "command_line.h"
#include "event_capture.h"
#include "event_files.h"
#include "event_request.h"
#include "request.h"
#include "split_outputs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace acquire {

struct Options : recording::StreamRequest {
    // Always a whole number of frames (multiples of channels).
    uint64_t samples = 0;
    // Until interrupted; samples is then 0.
    bool continuous = false;
    // The ring between reading and writing, in seconds at the card's rate.
    double buffer_seconds = 4;
    // Samples the card keeps while reading is behind.
    uint64_t card_buffer = recording::simulated_card_holds;
    std::vector<recording::OutputRequest> outputs;
    recording::ChannelSetupRequest setup_request;
    // The CSV in counts though a setup gives units.
    bool csv_counts = false;
    // What the channels' counts mean, when a setup was given.
    std::optional<recording::ChannelSetupDocument> setup;
    // With --split: a new file of every output every split_frames frames,
    // each output's name a pattern.
    uint64_t split_frames = 0;
    std::vector<recording::SplitSeries> split_series;
    recording::Retention retention;
    recording::EventRequest event_request;
    recording::EventOutputRequest event_outputs;
    // With a trigger: the capture in counts and frames.
    std::optional<recording::CaptureSettings> capture;
};

struct ParsedArguments : recording::ParsedCommandLine {
    Options options;
};

// args excludes the program name.
ParsedArguments parse_arguments(const std::vector<std::string> &args);

std::string help_text();
std::string version_text();

} // namespace acquire
