// The streaming library's functions: the recording core's reading of the
// card, through the library loaded from the path given, and its ring taken
// one block at a time by the caller.
#include "corvane_stream.h"

#include "acquisition.h"
#include "library_file.h"
#include "message.h"
#include "request.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr int32_t most_card = 9;
constexpr int32_t most_mode = 4;
constexpr int32_t most_option = 3;
constexpr int32_t most_channels = 16;
constexpr int64_t least_rate = 1000;
// Counts samples per second over all channels together: 16 channels leave at most 62500 frames/s
// each.
constexpr int64_t most_card_rate = 1000000;
// Also a total over the channels: 1048576 samples, which is 65536 frames with 16 channels.
constexpr int64_t most_block_samples = int64_t{1} << 20;
constexpr int32_t most_ring_blocks = 1000000;
constexpr double default_ring_seconds = 4;

// The cards this process streams, by the library read through: one stream
// each at a time.
class StreamedCards {
  public:
    // Checks and inserts in one step under the lock, so of two threads opening the same card just
    // one gets true.
    bool claim(const void *module, int32_t card) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return cards_.emplace(module, card).second;
    }
    // Must follow a claim that succeeded, and come after the reading has finished, so that a new
    // stream cannot claim a card still being closed.
    void release(const void *module, int32_t card) {
        const std::lock_guard<std::mutex> lock(mutex_);
        cards_.erase({module, card});
    }

  private:
    std::mutex mutex_;
    // The library's module is part of the key, so card 0 through one library and card 0 through
    // another are separate claims.
    std::set<std::pair<const void *, int32_t>> cards_;
};

// One set shared by the whole process, built on first use; the language makes that first
// construction thread-safe.
StreamedCards &streamed_cards() {
    static StreamedCards cards;
    return cards;
}

int32_t status_of(recording::ExitCode code) {
    switch (code) {
    case recording::ExitCode::success:
        return CORVANE_STREAM_OK;
    case recording::ExitCode::no_card:
        return CORVANE_STREAM_NO_CARD;
    case recording::ExitCode::configure_failed:
        return CORVANE_STREAM_CONFIGURE_FAILED;
    case recording::ExitCode::start_failed:
        return CORVANE_STREAM_START_FAILED;
    case recording::ExitCode::read_failed:
        return CORVANE_STREAM_READ_FAILED;
    case recording::ExitCode::stop_failed:
        return CORVANE_STREAM_STOP_FAILED;
    case recording::ExitCode::close_failed:
        return CORVANE_STREAM_CLOSE_FAILED;
    // Any exit code not listed above, including one added to the enum later, is reported as out of
    // memory.
    default:
        return CORVANE_STREAM_OUT_OF_MEMORY;
    }
}

// Why the settings cannot be streamed, or "".
std::string settings_problem(const char *library_path, int32_t card, int32_t mode, int32_t rate, int32_t option,
                             int32_t channels, int32_t block_frames, int32_t ring_blocks, int32_t card_buffer_samples) {
    // The checks run in order and the first problem found is the one reported. The channel count
    // has to be checked before the rate and block limits, which divide by it.
    if (library_path == nullptr) {
        return "no library path given";
    }
    if (card < 0 || card > most_card) {
        return "card " + std::to_string(card) + " is not one of 0 to 9";
    }
    if (mode < 0 || mode > most_mode) {
        return "mode " + std::to_string(mode) + " is not one of 0 to 4";
    }
    if (option < 0 || option > most_option) {
        return "option " + std::to_string(option) + " is not one of 0 to 3";
    }
    if (channels < 1 || channels > most_channels) {
        return "channels must be 1 to 16, not " + std::to_string(channels);
    }
    const std::string with_channels = " with " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    // The product is taken in 64 bits, since a large rate times 16 would overflow int32_t. With 8
    // channels the limit is 1000000 / 8 = 125000 frames/s, so 200000 is refused with that number
    // in the message.
    if (rate < least_rate || int64_t{rate} * channels > most_card_rate) {
        return "rate must be 1000 to " + std::to_string(most_card_rate / channels) + " frames/s" + with_channels +
               ", not " + std::to_string(rate);
    }
    // 0 passes and lets open_stream choose the size. With 3 channels the largest is 1048576 / 3 =
    // 349525 frames, rounded down.
    if (block_frames < 0 || int64_t{block_frames} * channels > most_block_samples) {
        return "block_frames must be 0 to " + std::to_string(most_block_samples / channels) + with_channels + ", not " +
               std::to_string(block_frames);
    }
    // 0 asks for the default ring length; a ring of a single block is refused.
    if (ring_blocks < 0 || ring_blocks == 1 || ring_blocks > most_ring_blocks) {
        return "ring_blocks must be 0 or 2 to 1000000, not " + std::to_string(ring_blocks);
    }
    if (card_buffer_samples < 0) {
        return "card_buffer_samples must be 0 or more, not " + std::to_string(card_buffer_samples);
    }
    return "";
}

} // namespace

// All that one open stream owns, behind the caller's opaque handle. The settings are filled in by
// open_stream before the handle is given out and do not change afterwards, so the getters read
// them without a lock.
struct corvane_stream {
    // Declared ahead of `reading` on purpose: members are destroyed in reverse order, so the
    // reading is gone before the library whose functions it calls is unloaded.
    std::unique_ptr<stream::LibraryFile> library;
    int32_t card = 0;
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t block_frames = 0;
    int32_t ring_blocks = 0;
    std::unique_ptr<recording::CardReading> reading;
    // Atomic because corvane_stream_stop may set it from one thread while a taker and the
    // reading's stop check look at it from others. It is never set back to false.
    std::atomic<bool> stop_requested{false};
    // One taker at a time, so that each block goes to one of them; the
    // counts below are the taker's.
    std::mutex taker_mutex;
    // Notified when a taker gives up its turn; the condition waited for is that taker_inside is
    // false, guarded by taker_mutex.
    std::condition_variable taker_left;
    bool taker_inside = false;
    // Samples handed to takers so far, over all channels. Changed only by the taker whose turn it
    // is, so it needs no lock of its own.
    uint64_t samples_taken = 0;
    uint64_t lost_when_taken = 0;
};

namespace {

// A taker's turn at the ring, given up at the end of its scope.
class TakerTurn {
  public:
    explicit TakerTurn(corvane_stream &stream) : stream_(stream) {}
    // Does nothing unless the turn was won, so a taker that timed out cannot end another's turn.
    ~TakerTurn() {
        if (held_) {
            {
                const std::lock_guard<std::mutex> lock(stream_.taker_mutex);
                stream_.taker_inside = false;
            }
            // Notified after the lock is dropped, so the woken taker need not wait for the mutex.
            // Waking one is enough because just one can enter.
            stream_.taker_left.notify_one();
        }
    }
    TakerTurn(const TakerTurn &) = delete;
    TakerTurn &operator=(const TakerTurn &) = delete;

    // False when `until` came while another taker was inside.
    bool wait_until(std::chrono::steady_clock::time_point until) {
        std::unique_lock<std::mutex> lock(stream_.taker_mutex);
        // The condition is tested before any waiting, so a free turn is won even when `until` has
        // already passed, as with a timeout of 0. It is tested again after each wake, which covers
        // spurious ones.
        if (!stream_.taker_left.wait_until(lock, until, [&] { return !stream_.taker_inside; })) {
            return false;
        }
        // held_ tells the destructor that there is a turn to give back. It stays false after a
        // timeout, so the same object can wait again.
        held_ = stream_.taker_inside = true;
        return true;
    }

  private:
    corvane_stream &stream_;
    bool held_ = false;
};

// Opens, or leaves in `result` why not; the card is claimed on success.
std::unique_ptr<corvane_stream> open_stream(const char *library_path, int32_t card, int32_t mode, int32_t rate,
                                            int32_t option, int32_t channels, int32_t block_frames, int32_t ring_blocks,
                                            int32_t card_buffer_samples, int32_t &status, std::string &message) {
    // Owned by a unique_ptr until the end, so each early return below also frees the stream and
    // unloads its library.
    auto stream = std::make_unique<corvane_stream>();
    stream->library = stream::LibraryFile::load(library_path, message);
    if (stream->library == nullptr) {
        status = CORVANE_STREAM_NO_LIBRARY;
        return nullptr;
    }
    const auto channel_count = static_cast<uint32_t>(channels);
    const int32_t card_rate = recording::card_rate(rate, channel_count);
    // Blocks are counted in samples here: 1024 frames of 4 channels make 4096. Given as frames
    // times channels, a block always holds whole frames.
    const uint32_t block_samples = block_frames == 0 ? recording::block_samples_for(channel_count, card_rate)
                                                     : static_cast<uint32_t>(block_frames) * channel_count;
    const size_t blocks = ring_blocks == 0 ? recording::ring_blocks_for(default_ring_seconds, card_rate, block_samples)
                                           : static_cast<size_t>(ring_blocks);
    stream->card = card;
    // The settings kept are those worked out here rather than the arguments, so the getters tell a
    // caller who passed 0 for the block or ring what was chosen.
    stream->rate = static_cast<int32_t>(recording::frame_rate(rate, channel_count));
    stream->channels = channels;
    stream->block_frames = static_cast<int32_t>(block_samples / channel_count);
    stream->ring_blocks = static_cast<int32_t>(blocks);
    // Comes after loading, because the module is part of the claim, and before the reading starts,
    // so a second open in this process is turned away without touching the card.
    if (!streamed_cards().claim(stream->library->module(), card)) {
        status = CORVANE_STREAM_BUSY;
        message = "card " + std::to_string(card) + " is streamed already by this process";
        return nullptr;
    }
    const recording::ReadPlan plan{UINT64_MAX, block_samples, blocks,
                                   card_buffer_samples == 0 ? recording::simulated_card_holds
                                                            : static_cast<uint64_t>(card_buffer_samples)};
    stream->reading = std::make_unique<recording::CardReading>(
        stream->library->functions(), recording::CardSettings{card, mode, card_rate, option}, plan);
    recording::AcquisitionResult result;
    // A plain pointer for the stop check to hold. Returning the unique_ptr moves ownership but not
    // the object, so the address stays valid for as long as the stream exists.
    corvane_stream *self = stream.get();
    if (!stream->reading->start([](const uint8_t *, uint32_t) {}, [self] { return self->stop_requested.load(); },
                                result)) {
        // A failed start still has to be finished, and the claim is given back only after that.
        // corvane_stream_close never runs for this stream, since the caller gets no handle.
        stream->reading->finish(result);
        streamed_cards().release(stream->library->module(), card);
        // A card in use is reported as busy whatever the exit code, the same status as a card
        // claimed within this process.
        status = result.card_in_use ? CORVANE_STREAM_BUSY : status_of(result.status);
        // Just the first message is passed on, as the caller has a single text buffer.
        message = result.messages.empty() ? std::string() : result.messages.front();
        return nullptr;
    }
    status = CORVANE_STREAM_OK;
    return stream;
}

} // namespace

extern "C" {

int32_t CORVANE_STREAM_CALL corvane_stream_open(const char *library_path, int32_t card, int32_t mode, int32_t rate,
                                                int32_t option, int32_t channels, int32_t block_frames,
                                                int32_t ring_blocks, int32_t card_buffer_samples,
                                                corvane_stream **stream, char *message, int32_t message_size) {
    stream::put_message("", message, message_size);
    if (stream == nullptr || message_size < 0 || (message == nullptr && message_size != 0)) {
        return CORVANE_STREAM_BAD_ARGUMENT;
    }
    *stream = nullptr;
    // All settings are checked before the library is loaded, so a bad argument has no side
    // effects.
    const std::string problem = settings_problem(library_path, card, mode, rate, option, channels, block_frames,
                                                 ring_blocks, card_buffer_samples);
    if (!problem.empty()) {
        stream::put_message(problem, message, message_size);
        return CORVANE_STREAM_BAD_ARGUMENT;
    }
    int32_t status = CORVANE_STREAM_OK;
    std::string text;
    // If memory runs out, the assignment is not reached and the caller's handle stays NULL. On
    // success release() passes ownership to the caller, who gives it back through
    // corvane_stream_close.
    try {
        *stream = open_stream(library_path, card, mode, rate, option, channels, block_frames, ring_blocks,
                              card_buffer_samples, status, text)
                      .release();
    } catch (const std::bad_alloc &) {
        status = CORVANE_STREAM_OUT_OF_MEMORY;
        text = "out of memory";
    }
    stream::put_message(text, message, message_size);
    return status;
}

// The rate worked out at opening, in frames per second, which may differ from the one asked for.
int32_t CORVANE_STREAM_CALL corvane_stream_rate(const corvane_stream *stream) {
    return stream == nullptr ? 0 : stream->rate;
}

int32_t CORVANE_STREAM_CALL corvane_stream_channels(const corvane_stream *stream) {
    return stream == nullptr ? 0 : stream->channels;
}

int32_t CORVANE_STREAM_CALL corvane_stream_block_frames(const corvane_stream *stream) {
    return stream == nullptr ? 0 : stream->block_frames;
}

int32_t CORVANE_STREAM_CALL corvane_stream_ring_blocks(const corvane_stream *stream) {
    return stream == nullptr ? 0 : stream->ring_blocks;
}

// Takes one block in three steps: win the taker's turn, wait for the ring to have a block, then
// copy it out and release it. A stop seen before the copy gives CORVANE_STREAM_ENDED and no
// samples.
int32_t CORVANE_STREAM_CALL corvane_stream_take(corvane_stream *stream, int16_t *samples, int32_t capacity,
                                                int32_t timeout_ms, int32_t *frames, int64_t *first_frame) {
    // Zeroed before the other checks, so each return without a block reports 0 frames.
    if (frames != nullptr) {
        *frames = 0;
    }
    // `capacity` counts samples, not frames: blocks of 1024 frames with 4 channels need 4096. The
    // NULL test must come first, since the size test reads the stream's fields.
    if (stream == nullptr || samples == nullptr || frames == nullptr || timeout_ms < -1 ||
        int64_t{capacity} < int64_t{stream->block_frames} * stream->channels) {
        return CORVANE_STREAM_BAD_ARGUMENT;
    }
    // A wait for ever is one of an hour at a time, far within every clock's
    // range.
    const bool forever = timeout_ms == -1;
    const auto deadline = [&] {
        return std::chrono::steady_clock::now() +
               (forever ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(timeout_ms));
    };
    // One deadline serves both waits. With a timeout of 100 ms, 60 ms spent waiting for the turn
    // leave 40 ms for the block.
    auto until = deadline();
    // Holds the turn until the function returns, which covers the copy, the release of the block
    // and the counts.
    TakerTurn turn(*stream);
    while (!turn.wait_until(until)) {
        // Only an endless wait goes round again, and only while no stop was asked for; a timed
        // wait ends here, as stopped or timed out.
        if (!forever || stream->stop_requested.load()) {
            return stream->stop_requested.load() ? CORVANE_STREAM_ENDED : CORVANE_STREAM_TIMED_OUT;
        }
        until = deadline();
    }
    recording::BlockRing &ring = stream->reading->ring();
    const uint8_t *block = nullptr;
    uint32_t count = 0;
    recording::BlockRing::Wait wait = recording::BlockRing::Wait::timed_out;
    // The stop flag is tested before each wait. If it is already set, the ring is not asked at all
    // and `wait` keeps its initial timed_out, which the checks below turn into
    // CORVANE_STREAM_ENDED.
    while (!stream->stop_requested.load() &&
           (wait = ring.next_blocks_until(until, 1, block, count)) == recording::BlockRing::Wait::timed_out) {
        if (!forever) {
            return CORVANE_STREAM_TIMED_OUT;
        }
        until = deadline();
    }
    if (wait == recording::BlockRing::Wait::over && !stream->stop_requested.load()) {
        // Over without a stop: reading ended because a read failed.
        return CORVANE_STREAM_READ_FAILED;
    }
    if (wait != recording::BlockRing::Wait::ready) {
        return CORVANE_STREAM_ENDED;
    }
    // A stop can arrive between the ring's answer and this point. The block is then given back
    // uncopied, so that the ring does not count it as still held.
    if (stream->stop_requested.load()) {
        ring.release_blocks();
        return CORVANE_STREAM_ENDED;
    }
    // Two bytes per int16_t sample. The copy must come before release_blocks, after which the ring
    // may fill that memory again.
    std::memcpy(samples, block, 2 * size_t{count});
    ring.release_blocks();
    *frames = static_cast<int32_t>(count / static_cast<uint32_t>(stream->channels));
    // Read before this block is added, so it is the index of the block's first frame among those
    // taken. After two blocks of 4096 samples with 4 channels, the third starts at 8192 / 4 =
    // 2048. Lost samples are not counted in.
    if (first_frame != nullptr) {
        *first_frame = static_cast<int64_t>(stream->samples_taken / static_cast<uint64_t>(stream->channels));
    }
    stream->samples_taken += count;
    const uint64_t lost = stream->reading->samples_lost();
    // The reading's count is a running total, so a loss shows as a difference from the total at
    // the previous take. The total is stored at once, and the same loss is reported with one block
    // only.
    const bool lost_since = lost != stream->lost_when_taken;
    stream->lost_when_taken = lost;
    return lost_since ? CORVANE_STREAM_BLOCK_AFTER_LOSS : CORVANE_STREAM_OK;
}

// Counts what was read from the card, in whole frames, whether or not a taker has had it yet.
int64_t CORVANE_STREAM_CALL corvane_stream_frames_read(const corvane_stream *stream) {
    return stream == nullptr
               ? 0
               : static_cast<int64_t>(stream->reading->samples_read() / static_cast<uint64_t>(stream->channels));
}

// In samples over all channels, unlike corvane_stream_frames_read, which divides by the channel
// count.
int64_t CORVANE_STREAM_CALL corvane_stream_samples_lost(const corvane_stream *stream) {
    return stream == nullptr ? 0 : static_cast<int64_t>(stream->reading->samples_lost());
}

double CORVANE_STREAM_CALL corvane_stream_first_loss_seconds(const corvane_stream *stream) {
    return stream == nullptr ? 0 : stream->reading->first_loss_seconds();
}

void CORVANE_STREAM_CALL corvane_stream_stop(corvane_stream *stream) {
    if (stream == nullptr) {
        return;
    }
    // The flag must be set before the ring is closed. A taker woken by the close finds the ring
    // over and looks at the flag to tell a stop from a failed read; in the other order it could
    // report CORVANE_STREAM_READ_FAILED.
    stream->stop_requested.store(true);
    // Wakes a reader waiting for room and a taker waiting for a block.
    stream->reading->ring().close();
}

// Ends the reading and frees the stream. The handle is gone afterwards even when a failure is
// returned, so no other call may still be using it.
int32_t CORVANE_STREAM_CALL corvane_stream_close(corvane_stream *stream) {
    if (stream == nullptr) {
        return CORVANE_STREAM_BAD_ARGUMENT;
    }
    // Stops first, so that finish does not wait on a reader held up by a full ring.
    corvane_stream_stop(stream);
    recording::AcquisitionResult result;
    stream->reading->finish(result);
    // Needs the library's module, so it has to come before the delete, and after finish so that
    // the card is done with when it can be claimed again.
    streamed_cards().release(stream->library->module(), stream->card);
    const auto failed = [&](recording::ExitCode code) {
        return std::find(result.failures.begin(), result.failures.end(), code) != result.failures.end();
    };
    // If stopping and closing both failed, the stop failure is returned. A failed read is not
    // reported here; corvane_stream_take does that.
    const int32_t status = failed(recording::ExitCode::stop_failed)    ? CORVANE_STREAM_STOP_FAILED
                           : failed(recording::ExitCode::close_failed) ? CORVANE_STREAM_CLOSE_FAILED
                                                                       : CORVANE_STREAM_OK;
    delete stream;
    return status;
}

} // extern "C"
