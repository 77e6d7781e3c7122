/*
 * Cuts events out of a sample stream. add() splits the bytes into frames, and add_frame() stores
 * each in a ring, shows it to the detectors and hands on the event that ends with it.
 * trigger_fired() queues an event or joins the trigger to the last one, and hand_on() copies the
 * event's frames out of the ring for the sink. finish() must follow the last add(), or events
 * still waiting for frames do not reach the sink.
 */
#include "event_capture.h"

#include "writers.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace recording {

std::string capture_problem(const CaptureSettings &settings) {
    if (settings.channels == 0) {
        return "the stream has no channel";
    }
    if (settings.post_frames == 0) {
        return "the event after the trigger holds no frame: the trigger's own frame is the first of them";
    }
    if (settings.triggers.empty()) {
        return "no trigger";
    }
    for (size_t n = 0; n < settings.triggers.size(); ++n) {
        if (std::string problem = trigger_problem(settings.triggers[n], settings.channels); !problem.empty()) {
            return "trigger " + std::to_string(n + 1) + ": " + problem;
        }
    }
    return "";
}

namespace {

// Runs in the first member initialiser, so bad settings throw before the ring is sized. With no
// frame in it, the modulo in add_frame() would divide by zero.
const CaptureSettings &checked(const CaptureSettings &settings) {
    if (std::string problem = capture_problem(settings); !problem.empty()) {
        throw std::invalid_argument(problem);
    }
    return settings;
}

} // namespace

EventCapture::EventCapture(const CaptureSettings &settings, EventSink sink)
    : settings_(checked(settings)), sink_(std::move(sink)),
      history_frames_(settings.pre_frames + settings.post_frames) {
    for (const Trigger &trigger : settings_.triggers) {
        detectors_.emplace_back(trigger);
    }
    history_.resize(history_frames_ * settings_.channels);
    event_samples_.resize(history_.size());
}

void EventCapture::add(const uint8_t *samples, size_t count) {
    // `count` is in samples, `offset` in bytes. A rest shorter than a frame is dropped, not kept
    // for the next call.
    const size_t frame_bytes = 2 * size_t{settings_.channels};
    for (size_t offset = 0; offset + frame_bytes <= 2 * count; offset += frame_bytes) {
        add_frame(samples + offset);
    }
}

void EventCapture::add_frame(const uint8_t *frame) {
    const uint64_t index = frames_seen_;
    int16_t *slot = history_.data() + (index % history_frames_) * settings_.channels;
    for (uint32_t channel = 0; channel < settings_.channels; ++channel) {
        slot[channel] = sample_at(frame, channel);
    }
    ++frames_seen_;
    // Has to come before events are closed: with post_frames 1 an event opens and ends on this
    // same frame.
    for (size_t n = 0; n < detectors_.size(); ++n) {
        if (detectors_[n].fires(slot[settings_.triggers[n].channel])) {
            trigger_fired(n);
        }
    }
    // Every open event ends `post` after its trigger; the oldest first.
    while (!open_.empty() && open_.front().trigger_frame + settings_.post_frames - 1 == index) {
        const OpenEvent event = open_.front();
        open_.pop_front();
        // With pre 2 and post 3, a trigger on frame 10 gives frames 8 to 12. One on frame 1 starts
        // at 0: the min keeps the unsigned subtraction from wrapping.
        hand_on(event, event.trigger_frame - std::min(event.trigger_frame, settings_.pre_frames), index, true);
    }
}

void EventCapture::trigger_fired(size_t trigger) {
    const uint64_t index = frames_seen_ - 1;
    if (index < armed_from_) {
        // Within the hold-off of the last event opened, which may already
        // have been handed on when the hold-off outlasts it.
        if (!open_.empty()) {
            ++open_.back().joined_triggers;
        }
        return;
    }
    open_.push_back({index, trigger, 0});
    // At least 1, so a second detector firing on this frame joins. No two events share a trigger
    // frame, and open_ stays in the order in which they end.
    armed_from_ = index + std::max<uint64_t>(settings_.holdoff_frames, 1);
}

void EventCapture::finish() {
    while (!open_.empty()) {
        const OpenEvent event = open_.front();
        open_.pop_front();
        hand_on(event, event.trigger_frame - std::min(event.trigger_frame, settings_.pre_frames), frames_seen_ - 1,
                false);
    }
}

void EventCapture::hand_on(const OpenEvent &event, uint64_t first, uint64_t last, bool complete) {
    const uint32_t channels = settings_.channels;
    const uint64_t frames = last - first + 1;
    // The frames in a row: up to the end of the ring, then from its start.
    const uint64_t start = first % history_frames_;
    // Frames 8 to 12 in a ring of 5 start at slot 3: two are copied up to the end, then three from
    // slot 0.
    const uint64_t before_wrap = std::min(frames, history_frames_ - start);
    std::copy_n(history_.data() + start * channels, before_wrap * channels, event_samples_.data());
    std::copy_n(history_.data(), (frames - before_wrap) * channels, event_samples_.data() + before_wrap * channels);

    CapturedEvent captured;
    captured.first_frame = first;
    captured.trigger_frame = event.trigger_frame;
    captured.trigger = event.trigger;
    captured.channel = settings_.triggers[event.trigger].channel;
    captured.joined_triggers = event.joined_triggers;
    captured.complete = complete && event.trigger_frame >= settings_.pre_frames;
    captured.samples = event_samples_.data();
    captured.frames = frames;
    // Below 0, so that an all-zero event still takes its first frame as the peak. As an int,
    // -32768 has the size 32768.
    int peak_size = -1;
    for (uint64_t frame = 0; frame < frames; ++frame) {
        const int16_t sample = event_samples_[frame * channels + captured.channel];
        if (std::abs(int{sample}) > peak_size) {
            peak_size = std::abs(int{sample});
            captured.peak = sample;
            captured.peak_frame = first + frame;
        }
    }
    ++events_captured_;
    sink_(captured);
}

} // namespace recording
