// One acquisition through the library: lock the card (see card_lock.h),
// open, configure, start, read in blocks, stop, close. One thread reads the card into a ring of blocks and
// another takes them from there, so a slow output delays no read until
// the ring is full. Once the card is open, stop and close are attempted
// whatever failed before.
#pragma once

#include "block_ring.h"
#include "card_library.h"
#include "card_lock.h"
#include "exit_codes.h"
#include "loss_watch.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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
    // Called as soon as the card's start command has completed, before the
    // first read.
    std::function<void()> started = {};
    // Called on the taker's thread, between blocks, whenever the count of
    // samples lost has grown.
    std::function<void(uint64_t samples_lost, double first_loss_seconds)> losses = {};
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
    // Every failure, in order.
    std::vector<ExitCode> failures;
    // Another program holds the card's lock (see card_lock.h); status is
    // then no_card.
    bool card_in_use = false;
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

// The card read into a ring on a thread of its own, for a taker of the
// blocks on another: reading goes on whatever the taker does until the
// plan's samples are read, the stop request says so, a read fails or the
// taker closes the ring, and the card is stopped as soon as it ends.
class CardReading {
  public:
    CardReading(const CardLibrary &library, const CardSettings &settings, const ReadPlan &plan);
    // Finishes a reading that was started and not finished.
    ~CardReading();
    CardReading(const CardReading &) = delete;
    CardReading &operator=(const CardReading &) = delete;

    // Allocates the ring, opens, configures and starts the card and starts
    // the reading thread, which hands each block to read_sink and asks
    // stop_requested before each read. False, with the failure in result,
    // when any of it failed; finish() then stops and closes what was opened.
    bool start(ReadSink read_sink, StopRequest stop_requested, AcquisitionResult &result);
    // The blocks read; valid from a successful start() to finish().
    BlockRing &ring() { return *ring_; }

    // As the reading thread has them so far, from any thread.
    uint64_t samples_read() const { return samples_read_.load(); }
    uint64_t samples_lost() const { return samples_lost_.load(); }
    double first_loss_seconds() const { return first_loss_seconds_.load(); }
    // Seconds since the card's start returned.
    double elapsed() const;

    // Waits for the reading thread to end, closes the card and adds what
    // happened to result; once, after start() whatever it returned.
    void finish(AcquisitionResult &result);

  private:
    void read_blocks();

    const CardLibrary &library_;
    CardSettings settings_;
    ReadPlan plan_;
    std::string card_;
    std::optional<BlockRing> ring_;
    LossWatch losses_;
    ReadSink read_sink_;
    StopRequest stop_requested_;
    CardLock lock_;
    int32_t device_ = -1;
    std::thread reader_;
    bool finished_ = false;
    std::chrono::steady_clock::time_point started_;
    std::atomic<uint64_t> samples_read_{0};
    std::atomic<uint64_t> samples_lost_{0};
    std::atomic<double> first_loss_seconds_{0};
    // Written by the reading thread, read after it has ended.
    std::string read_error_;
    bool interrupted_ = false;
    bool stopped_ = false;
    double seconds_ = 0;
};

// The whole acquisition, the blocks handed to sink on the calling thread.
AcquisitionResult acquire_samples(const CardSettings &settings, const ReadPlan &plan, const ReadSink &read_sink,
                                  const BlockSink &sink, const ProgressSink &progress,
                                  const StopRequest &stop_requested,
                                  const CardLibrary &library = linked_card_library());

// Whole frames and whole 512-byte packets of the card, so that a block
// never splits either; at most a quarter of a second of the card's
// samples_per_second, so that an interrupt waits for no longer read, and
// at most one transfer chunk per channel.
uint32_t block_samples_for(uint32_t channels, int32_t samples_per_second);

// Blocks for `seconds` of the stream at the card's rate, at least two.
size_t ring_blocks_for(double seconds, int32_t card_rate, uint32_t block_samples);

} // namespace recording
