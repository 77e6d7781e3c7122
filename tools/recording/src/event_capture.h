// Events cut from a stream as it goes by: each trigger that fires opens an
// event of the frames from `pre` before its frame to `post` from it on, so
// that the trigger's frame is the event's frame number `pre`. The frames
// before a trigger come from a history of the stream that the capture
// keeps, one event long, so they are there though the trigger came after
// them. A trigger within the hold-off after an event's trigger belongs to
// that event and opens none of its own; events further apart may share
// frames. The history is allocated when the capture is made.
#pragma once

#include "trigger.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace recording {

struct CaptureSettings {
    uint32_t channels = 1;
    uint64_t pre_frames = 0;
    // The trigger's frame is the first of them, so at least one.
    uint64_t post_frames = 1;
    // From an event's trigger, the frames in which another trigger joins
    // it; 0 acts as 1, so that triggers on one frame are one event.
    uint64_t holdoff_frames = 0;
    // Any of them opens an event.
    std::vector<Trigger> triggers;
};

// Why the settings cannot work, empty when they can; a trigger's problem
// is named by its place ("trigger 2: ...").
std::string capture_problem(const CaptureSettings &settings);

struct CapturedEvent {
    // Frame indices in the stream, from 0 at its first frame.
    uint64_t first_frame = 0;
    uint64_t trigger_frame = 0;
    // Which of the settings' triggers opened it, and its channel.
    size_t trigger = 0;
    uint32_t channel = 0;
    // The trigger channel's sample furthest from 0 in the event (the first
    // of equals), and its frame in the stream.
    int16_t peak = 0;
    uint64_t peak_frame = 0;
    // Triggers within the hold-off that joined this event.
    uint64_t joined_triggers = 0;
    // False when the event holds fewer than pre + post frames: a stream
    // that began less than `pre` before the trigger, or ended less than
    // `post` after it.
    bool complete = true;
    // frames x channels samples, interleaved as the stream has them; valid
    // during the call of the sink only.
    const int16_t *samples = nullptr;
    uint64_t frames = 0;
};

// Takes each event as soon as its last frame has come, in the order of
// their triggers.
using EventSink = std::function<void(const CapturedEvent &event)>;

class EventCapture {
  public:
    // Throws std::invalid_argument with capture_problem's text for settings
    // that cannot work, std::bad_alloc when the history does not fit.
    EventCapture(const CaptureSettings &settings, EventSink sink);

    // The stream's next samples, whole frames of little-endian 16-bit
    // samples as the card sends them; the sink is called from here.
    void add(const uint8_t *samples, size_t count);
    // The end of the stream: each event still open goes to the sink with
    // the frames there are, marked incomplete.
    void finish();

    uint64_t frames_seen() const { return frames_seen_; }
    uint64_t events_captured() const { return events_captured_; }

  private:
    struct OpenEvent {
        uint64_t trigger_frame;
        size_t trigger;
        uint64_t joined_triggers;
    };

    void add_frame(const uint8_t *frame);
    void trigger_fired(size_t trigger);
    // Hands on the event of frames first to last, the newest in the history.
    void hand_on(const OpenEvent &event, uint64_t first, uint64_t last, bool complete);

    CaptureSettings settings_;
    EventSink sink_;
    std::vector<TriggerDetector> detectors_;
    // The last pre + post frames, a ring; frame f is at f modulo its frames.
    std::vector<int16_t> history_;
    uint64_t history_frames_;
    // Where an event's frames are put in a row for the sink.
    std::vector<int16_t> event_samples_;
    std::deque<OpenEvent> open_;
    uint64_t frames_seen_ = 0;
    uint64_t events_captured_ = 0;
    // The first frame on which a trigger opens an event again.
    uint64_t armed_from_ = 0;
};

} // namespace recording
