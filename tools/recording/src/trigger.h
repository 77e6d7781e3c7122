// What starts an event: one channel's samples crossing a level, or their
// RMS over a window of frames growing past one. Levels are in counts; a
// caller with a channel setup turns a level in the channel's unit into
// counts with the channel's scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

enum class Edge { rising, falling, both };

struct Trigger {
    enum class Kind { level, rms };
    Kind kind = Kind::level;
    // From 0.
    uint32_t channel = 0;
    // A sample's value, or for an RMS trigger the RMS, in counts.
    double level = 0;
    // A level trigger's direction.
    Edge edge = Edge::rising;
    // An RMS trigger's window.
    uint32_t window_frames = 0;
};

// Why the trigger cannot work on a stream of `channels` channels, empty
// when it can: a channel beyond them, a level no sample can reach, an RMS
// window of no frames.
std::string trigger_problem(const Trigger &trigger, uint32_t channels);

// One trigger over its channel's samples, one sample a frame. It fires on
// a crossing only: a rising level on the first sample at or above the
// level after one below it, a falling level on the first at or below after
// one above; an RMS trigger on the frame whose window (it and the frames
// before it) first reaches the level after a whole window below it. A
// signal already past the level when the stream begins fires once it has
// come back and crossed again.
class TriggerDetector {
  public:
    explicit TriggerDetector(const Trigger &trigger);

    // The channel's next sample; true when the trigger fires on it.
    bool fires(int16_t sample) { return trigger_.kind == Trigger::Kind::level ? crosses(sample) : rms_reaches(sample); }

  private:
    bool crosses(int16_t sample);
    bool rms_reaches(int16_t sample);

    Trigger trigger_;
    bool has_previous_ = false;
    bool was_above_ = false;
    bool was_below_ = false;
    // The RMS window's squares, oldest first from next_, and their sum,
    // exact in integers so that it never drifts.
    std::vector<uint32_t> squares_;
    size_t next_ = 0;
    size_t filled_ = 0;
    uint64_t sum_ = 0;
    // The level squared times the window, to compare the sum with.
    double threshold_ = 0;
};

} // namespace recording
