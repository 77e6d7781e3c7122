// Event capture on a stream: the stream's blocks, taken as a program would
// take them, through the recording core's event capture, and its events
// kept until the program takes them.
#include "corvane_stream.h"

#include "event_capture.h"
#include "message.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The message in triggers_problem spells this number out, so the two must change together.
constexpr int32_t most_triggers = 16;
// Bytes of the history and of an event handed over, each.
constexpr int64_t most_event_bytes = static_cast<int64_t>(std::min<uint64_t>(PTRDIFF_MAX, INT64_MAX) / 2);

// An event with its own copy of the samples, so it can wait in the queue after the core's callback
// has returned.
struct HeldEvent {
    corvane_stream_event described{};
    std::vector<int16_t> samples;
    bool after_loss = false;
};

} // namespace

// One capture on a stream it uses but does not own: the stream must outlive the last take. The
// core's callback keeps a pointer to this object, so it must stay at one address from open to
// close.
struct corvane_stream_capture {
    corvane_stream *stream = nullptr;
    int32_t channels = 0;
    // Counted in the stream's own frame numbers; 0 means no limit.
    int64_t frame_limit = 0;
    // Samples of all channels in the history and the frames after a trigger together; the least
    // capacity a take accepts.
    int64_t event_samples = 0;
    // Room for one stream block, reused by each feed.
    std::vector<int16_t> block;
    std::unique_ptr<recording::EventCapture> capture;
    // Events complete and not taken yet, oldest first.
    std::deque<HeldEvent> held;
    // Samples were lost since the last event was handed on.
    bool lost_since = false;
    // ENDED or READ_FAILED once the stream is over and the capture finished.
    int32_t over = CORVANE_STREAM_OK;
};

namespace {

// Returns the first problem as text, or an empty string if there is none. The count and the array
// pointers are checked before any element is read. Triggers are numbered from 1 in the messages,
// so index 0 is "trigger 1".
std::string triggers_problem(int32_t trigger_count, const int32_t *kinds, const int32_t *channels, const double *levels,
                             const int32_t *windows) {
    if (trigger_count < 1 || trigger_count > most_triggers) {
        return "trigger_count must be 1 to 16, not " + std::to_string(trigger_count);
    }
    if (kinds == nullptr || channels == nullptr || levels == nullptr) {
        return "no kinds, channels or levels given";
    }
    for (int32_t n = 0; n < trigger_count; ++n) {
        const std::string which = "trigger " + std::to_string(n + 1) + ": ";
        // settings_of uses the kind as an array index, so nothing outside this range may get
        // through.
        if (kinds[n] < CORVANE_STREAM_TRIGGER_RISING || kinds[n] > CORVANE_STREAM_TRIGGER_RMS) {
            return which + "kind must be 0 to 3, not " + std::to_string(kinds[n]);
        }
        // Cast to unsigned in settings_of, a channel of -1 would become 4294967295.
        if (channels[n] < 0) {
            return which + "channel must be 0 or more, not " + std::to_string(channels[n]);
        }
        // windows may be null as long as no trigger is of the RMS kind.
        if (kinds[n] == CORVANE_STREAM_TRIGGER_RMS && (windows == nullptr || windows[n] < 1)) {
            return which + "an RMS trigger's window must be 1 frame or more";
        }
    }
    return "";
}

// Needs arguments that have passed triggers_problem and the sign checks in the open call, since
// the casts turn negative values into huge ones.
recording::CaptureSettings settings_of(int32_t stream_channels, int32_t trigger_count, const int32_t *kinds,
                                       const int32_t *channels, const double *levels, const int32_t *windows,
                                       int64_t pre_frames, int64_t post_frames, int64_t holdoff_frames) {
    recording::CaptureSettings settings;
    settings.channels = static_cast<uint32_t>(stream_channels);
    settings.pre_frames = static_cast<uint64_t>(pre_frames);
    settings.post_frames = static_cast<uint64_t>(post_frames);
    settings.holdoff_frames = static_cast<uint64_t>(holdoff_frames);
    // Indexed by kind, so the order must follow the constants: 0 rising, 1 falling, 2 both. RMS is
    // 3, past the end, and is branched off before the lookup.
    constexpr recording::Edge edges[] = {recording::Edge::rising, recording::Edge::falling, recording::Edge::both};
    for (int32_t n = 0; n < trigger_count; ++n) {
        recording::Trigger trigger;
        trigger.channel = static_cast<uint32_t>(channels[n]);
        trigger.level = levels[n];
        if (kinds[n] == CORVANE_STREAM_TRIGGER_RMS) {
            trigger.kind = recording::Trigger::Kind::rms;
            trigger.window_frames = static_cast<uint32_t>(windows[n]);
        } else {
            trigger.edge = edges[kinds[n]];
        }
        settings.triggers.push_back(trigger);
    }
    return settings;
}

// Called by the core for each event, from within add or finish, and so while feed is running.
void hold(corvane_stream_capture &capture, const recording::CapturedEvent &event) {
    HeldEvent held;
    held.described.first_frame = static_cast<int64_t>(event.first_frame);
    held.described.trigger_frame = static_cast<int64_t>(event.trigger_frame);
    held.described.frames = static_cast<int64_t>(event.frames);
    held.described.trigger = static_cast<int64_t>(event.trigger);
    held.described.channel = event.channel;
    held.described.peak = event.peak;
    held.described.peak_frame = static_cast<int64_t>(event.peak_frame);
    held.described.joined = static_cast<int64_t>(event.joined_triggers);
    held.described.complete = event.complete ? 1 : 0;
    // Frames are counted per channel: 100 frames of 2 channels copy 200 samples.
    held.samples.assign(event.samples, event.samples + event.frames * static_cast<uint64_t>(capture.channels));
    // The first event after a loss takes the mark and clears it for those that follow. This comes
    // after the copy, so if the copy runs out of memory the mark stays for the next event.
    held.after_loss = capture.lost_since;
    capture.lost_since = false;
    capture.held.push_back(std::move(held));
}

// The stream's next block through the capture: the stream's outcome, the
// capture finished once the stream is over.
int32_t feed(corvane_stream_capture &capture, int32_t timeout_ms) {
    int32_t frames = 0;
    int64_t first_frame = 0;
    const int32_t result =
        corvane_stream_take(capture.stream, capture.block.data(), static_cast<int32_t>(capture.block.size()),
                            timeout_ms, &frames, &first_frame);
    if (result == CORVANE_STREAM_OK || result == CORVANE_STREAM_BLOCK_AFTER_LOSS) {
        // Set before the block is added, so an event completed by this very block already carries
        // the mark. It stays set over later blocks until an event takes it.
        capture.lost_since = capture.lost_since || result == CORVANE_STREAM_BLOCK_AFTER_LOSS;
        int64_t wanted = frames;
        if (capture.frame_limit > 0) {
            // Cuts the block at the limit: with a limit of 1000 and 64 frames starting at frame
            // 960, 40 go to the capture and 24 are dropped.
            wanted = std::min<int64_t>(frames, capture.frame_limit - first_frame);
        }
        // The pointer is to bytes, but the count is in samples: frames times channels.
        capture.capture->add(reinterpret_cast<const uint8_t *>(capture.block.data()),
                             static_cast<size_t>(wanted) * static_cast<size_t>(capture.channels));
        // In the same example 960 + 64 reaches 1000, so the capture ends here although the stream
        // itself may go on. The result returned is still that of the block; take_event learns of
        // the end from over.
        if (capture.frame_limit > 0 && first_frame + frames >= capture.frame_limit) {
            capture.capture->finish();
            capture.over = CORVANE_STREAM_ENDED;
        }
        return result;
    }
    if (result == CORVANE_STREAM_ENDED || result == CORVANE_STREAM_READ_FAILED) {
        // Finishing may hand on a last event, which is queued before over is set and is taken
        // ahead of the final outcome.
        capture.capture->finish();
        capture.over = result;
    }
    return result;
}

// Returns the oldest held event, without touching the stream if one is waiting. Otherwise it feeds
// blocks until one yields an event, the stream is over or the time runs out.
int32_t take_event(corvane_stream_capture &capture, int16_t *samples, int32_t timeout_ms, corvane_stream_event &event) {
    const bool forever = timeout_ms == -1;
    // One deadline for the whole call, not for each block: with 100 ms given and a first block
    // after 30 ms, the next wait is at most 70 ms. With -1 the deadline is not used.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    while (capture.held.empty() && capture.over == CORVANE_STREAM_OK) {
        int32_t wait = -1;
        if (!forever) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Held at 0 or above, since a remainder of -1 would mean waiting forever. Past the
            // deadline the stream is still asked once more with no wait, and its own time-out ends
            // the loop.
            wait = static_cast<int32_t>(std::max<int64_t>(left.count(), 0));
        }
        const int32_t result = feed(capture, wait);
        if (result == CORVANE_STREAM_TIMED_OUT || result == CORVANE_STREAM_BAD_ARGUMENT) {
            return result;
        }
    }
    // Reached only when the stream is over and the queue is drained; further calls return the same
    // outcome.
    if (capture.held.empty()) {
        return capture.over;
    }
    const HeldEvent &next = capture.held.front();
    std::copy(next.samples.begin(), next.samples.end(), samples);
    event = next.described;
    // Copied out first, because pop_front destroys the event that next refers to.
    const bool after_loss = next.after_loss;
    capture.held.pop_front();
    return after_loss ? CORVANE_STREAM_BLOCK_AFTER_LOSS : CORVANE_STREAM_OK;
}

} // namespace

extern "C" {

int32_t CORVANE_STREAM_CALL corvane_stream_capture_open(corvane_stream *stream, int32_t trigger_count,
                                                        const int32_t *kinds, const int32_t *channels,
                                                        const double *levels, const int32_t *windows,
                                                        int64_t pre_frames, int64_t post_frames, int64_t holdoff_frames,
                                                        int64_t frame_limit, corvane_stream_capture **capture,
                                                        char *message, int32_t message_size) {
    // Cleared at the start, so that a successful open leaves an empty message.
    stream::put_message("", message, message_size);
    if (capture == nullptr || message_size < 0 || (message == nullptr && message_size != 0)) {
        return CORVANE_STREAM_BAD_ARGUMENT;
    }
    *capture = nullptr;
    try {
        std::string problem =
            stream == nullptr ? "no stream given" : triggers_problem(trigger_count, kinds, channels, levels, windows);
        // Each check runs only if the earlier ones found nothing. Negative counts have to be
        // refused before settings_of casts them to unsigned.
        if (problem.empty() && (pre_frames < 0 || post_frames < 1 || holdoff_frames < 0 || frame_limit < 0)) {
            problem = "pre_frames, holdoff_frames and frame_limit must be 0 or more and post_frames 1 or more, not " +
                      std::to_string(pre_frames) + ", " + std::to_string(holdoff_frames) + ", " +
                      std::to_string(frame_limit) + " and " + std::to_string(post_frames);
        }
        if (problem.empty()) {
            problem =
                recording::capture_problem(settings_of(corvane_stream_channels(stream), trigger_count, kinds, channels,
                                                       levels, windows, pre_frames, post_frames, holdoff_frames));
        }
        if (!problem.empty()) {
            stream::put_message(problem, message, message_size);
            return CORVANE_STREAM_BAD_ARGUMENT;
        }
        // The history's size must fit this machine's sizes before it is
        // asked for: 32-bit ones wrap far below a 64-bit count of frames.
        const int64_t stream_channels = corvane_stream_channels(stream);
        // Subtracting post_frames from the bound avoids the sum of both, which could overflow. The
        // division by 2 turns bytes into samples. With a 32-bit PTRDIFF_MAX and 2 channels, both
        // together may be at most 268435455 frames. Anything larger is reported like a failed
        // allocation.
        if (pre_frames > most_event_bytes / 2 / stream_channels - post_frames) {
            throw std::bad_alloc();
        }
        auto made = std::make_unique<corvane_stream_capture>();
        made->stream = stream;
        made->channels = corvane_stream_channels(stream);
        made->frame_limit = frame_limit;
        // Cannot overflow after the check above; 100 frames before, 400 from the trigger on and 2
        // channels give 1000.
        made->event_samples = (pre_frames + post_frames) * stream_channels;
        made->block.resize(static_cast<size_t>(corvane_stream_block_frames(stream)) *
                           static_cast<size_t>(made->channels));
        // The callback's pointer stays good after release, which gives up ownership without moving
        // the object.
        corvane_stream_capture *self = made.get();
        made->capture = std::make_unique<recording::EventCapture>(
            settings_of(made->channels, trigger_count, kinds, channels, levels, windows, pre_frames, post_frames,
                        holdoff_frames),
            [self](const recording::CapturedEvent &event) { hold(*self, event); });
        *capture = made.release();
        return CORVANE_STREAM_OK;
    } catch (const std::bad_alloc &) {
        stream::put_message("out of memory", message, message_size);
        return CORVANE_STREAM_OUT_OF_MEMORY;
    } catch (const std::length_error &) {
        // A container asked for more than its largest size throws length_error instead of
        // bad_alloc; the caller gets the same code for both.
        stream::put_message("out of memory", message, message_size);
        return CORVANE_STREAM_OUT_OF_MEMORY;
    }
}

int64_t CORVANE_STREAM_CALL corvane_stream_capture_event_samples(const corvane_stream_capture *capture) {
    return capture == nullptr ? 0 : capture->event_samples;
}

int64_t CORVANE_STREAM_CALL corvane_stream_capture_frames_seen(const corvane_stream_capture *capture) {
    return capture == nullptr ? 0 : static_cast<int64_t>(capture->capture->frames_seen());
}

int32_t CORVANE_STREAM_CALL corvane_stream_capture_take(corvane_stream_capture *capture, int16_t *samples,
                                                        int64_t capacity, int32_t timeout_ms,
                                                        corvane_stream_event *event) {
    // Cleared before the arguments are checked, so a call that yields no event leaves zeros and
    // not an earlier event's values.
    if (event != nullptr) {
        *event = corvane_stream_event{};
    }
    // capacity is in samples and must hold the largest event, even if the next one is shorter,
    // because take_event copies without checking.
    if (capture == nullptr || samples == nullptr || event == nullptr || timeout_ms < -1 ||
        capacity < corvane_stream_capture_event_samples(capture)) {
        return CORVANE_STREAM_BAD_ARGUMENT;
    }
    try {
        return take_event(*capture, samples, timeout_ms, *event);
    } catch (const std::bad_alloc &) {
        // An event that could not be kept is lost; the stream goes on.
        return CORVANE_STREAM_OUT_OF_MEMORY;
    }
}

// Events not yet taken are dropped with the capture. The stream stays open and remains the
// caller's to close; null is accepted.
void CORVANE_STREAM_CALL corvane_stream_capture_close(corvane_stream_capture *capture) { delete capture; }

} // extern "C"
