// One acquisition through the library: open, configure, start, read in
// blocks, stop, close. Once the card is open, stop and close are attempted
// whatever failed before.
#pragma once

#include "exit_codes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace acquire {

struct CardSettings {
    int32_t card;
    int32_t mode;
    int32_t rate;
    int32_t option;
};

// Takes each block read; returns an error message to end the acquisition
// early, or an empty string to go on.
using BlockSink = std::function<std::string(const uint8_t *samples, uint32_t count)>;
using ProgressSink = std::function<void(uint64_t samples_read, double elapsed_seconds)>;
// Asked before each read; true ends the acquisition as if it were complete.
using StopRequest = std::function<bool()>;

struct AcquisitionResult {
    // The first failure; later ones only add to the messages.
    ExitCode status = ExitCode::success;
    std::vector<std::string> messages;
    // Samples of complete blocks, all handed to the sink.
    uint64_t samples_read = 0;
    // From the start command to the end of the last read.
    double seconds = 0;
    bool interrupted = false;

    void fail(ExitCode code, std::string message);
};

AcquisitionResult acquire_samples(const CardSettings &settings, uint64_t samples, uint32_t block_samples,
                                  const BlockSink &sink, const ProgressSink &progress,
                                  const StopRequest &stop_requested);

// Whole transfer chunks, and whole frames so that a block never splits one.
uint32_t block_samples_for(uint32_t channels);

} // namespace acquire
