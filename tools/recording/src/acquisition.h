// One acquisition through the library: lock the card (see card_lock.h),
// open, configure, start, read in blocks, stop, close. One thread reads the card into a ring of blocks and
// another hands them to the outputs, so a slow output delays no read until
// the ring is full. Once the card is open, stop and close are attempted
// whatever failed before.
#pragma once

#include "exit_codes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace recording {

struct CardSettings {
    int32_t card;
    int32_t mode;
    // Samples a second in all, as the card is given it.
    int32_t rate;
    int32_t option;
};

// What the simulated card keeps while reading is behind: its 256 KiB FIFO.
constexpr uint64_t simulated_card_holds = 131072;

struct ReadPlan {
    uint64_t samples;
    uint32_t block_samples;
    size_t ring_blocks;
    // Samples the card keeps while reading is behind; more behind than
    // that counts as lost.
    uint64_t card_holds;
};

// Sees each block on the reading thread as soon as it is read, while it is
// still in the cache: for what every block needs whatever the outputs do,
// so that it costs the writing thread nothing.
using ReadSink = std::function<void(const uint8_t *samples, uint32_t count)>;
// Takes the blocks read, in order, on the calling thread, as many at once as
// were ready together (up to a few MiB); an error message stops the
// reading, and the blocks read by then still come.
using BlockSink = std::function<std::string(const uint8_t *samples, uint32_t count)>;
// After each call of the sink, on the calling thread; ring_fill is 0 to 1.
using ProgressSink = std::function<void(uint64_t samples_read, double elapsed_seconds, double ring_fill)>;
// Asked before each read, on the reading thread; true ends the acquisition
// as if it were complete.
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
    // How long reading waited for the outputs because the ring was full.
    double ring_full_seconds = 0;
    // Samples the card made that cannot have been kept: at least this many
    // are missing from what was read, the first from about that many
    // seconds of it on.
    uint64_t samples_lost = 0;
    double first_loss_seconds = 0;

    void fail(ExitCode code, std::string message);
};

AcquisitionResult acquire_samples(const CardSettings &settings, const ReadPlan &plan, const ReadSink &read_sink,
                                  const BlockSink &sink, const ProgressSink &progress,
                                  const StopRequest &stop_requested);

// Whole frames and whole 512-byte packets of the card, so that a block
// never splits either; at most a quarter of a second of the card's
// samples_per_second, so that an interrupt waits for no longer read, and
// at most one transfer chunk per channel.
uint32_t block_samples_for(uint32_t channels, int32_t samples_per_second);

// Blocks for `seconds` of the stream at the card's rate, at least two.
size_t ring_blocks_for(double seconds, int32_t card_rate, uint32_t block_samples);

} // namespace recording
