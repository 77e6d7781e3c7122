/*
 * Checks a trigger's settings, then runs it as a small state machine fed one sample at a time.
 * Both kinds compare the present state with the one before, so the first state seen is only a
 * baseline and cannot fire.
 */
#include "trigger.h"

#include "number_text.h"

namespace recording {

std::string trigger_problem(const Trigger &trigger, uint32_t channels) {
    if (trigger.channel >= channels) {
        return "channel " + std::to_string(trigger.channel + 1) + " is beyond the stream's " +
               std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    }
    if (trigger.kind == Trigger::Kind::level) {
        // Written as a negated range so that NaN, which fails every comparison, is refused too.
        if (!(trigger.level >= -32768 && trigger.level <= 32767)) {
            return "level " + number_text(trigger.level) + " counts is out of range: a sample is -32768 to 32767";
        }
        return "";
    }
    // Zero is excluded because no RMS lies below it, so it could never be crossed.
    if (!(trigger.level > 0 && trigger.level <= 32768)) {
        return "RMS level " + number_text(trigger.level) +
               " counts is out of range: above 0 and at most 32768 (a full-scale square wave)";
    }
    if (trigger.window_frames == 0) {
        return "the RMS window holds no frame";
    }
    return "";
}

TriggerDetector::TriggerDetector(const Trigger &trigger) : trigger_(trigger) {
    if (trigger.kind == Trigger::Kind::rms) {
        squares_.assign(trigger.window_frames, 0);
        // Comparing sums of squares spares a division and a root on each sample: level 100 over 4
        // frames gives 40000.
        threshold_ = trigger.level * trigger.level * trigger.window_frames;
    }
}

bool TriggerDetector::crosses(int16_t sample) {
    // A sample equal to the level counts as both above and below. With both edges at level 100,
    // 99, 100, 99 fires only on the 100, while 99, 100, 101, 100 fires on each 100.
    const bool above = sample >= trigger_.level;
    const bool below = sample <= trigger_.level;
    const bool rises = has_previous_ && !was_above_ && above;
    const bool falls = has_previous_ && !was_below_ && below;
    has_previous_ = true;
    was_above_ = above;
    was_below_ = below;
    switch (trigger_.edge) {
    case Edge::rising:
        return rises;
    case Edge::falling:
        return falls;
    case Edge::both:
        return rises || falls;
    }
    return false;
}

bool TriggerDetector::rms_reaches(int16_t sample) {
    const auto square = static_cast<uint32_t>(int32_t{sample} * int32_t{sample});
    sum_ += square;
    // The slot at next_ holds the square leaving the window, or zero while the window is filling.
    sum_ -= squares_[next_];
    squares_[next_] = square;
    next_ = next_ + 1 == squares_.size() ? 0 : next_ + 1;
    if (filled_ < squares_.size()) {
        ++filled_;
        // Partial windows return before the state is touched. With a window of 3, the third sample
        // sets the baseline and the fourth is the first that can fire.
        if (filled_ < squares_.size()) {
            return false;
        }
    }
    const bool above = static_cast<double>(sum_) >= threshold_;
    const bool reaches = has_previous_ && !was_above_ && above;
    has_previous_ = true;
    was_above_ = above;
    return reaches;
}

} // namespace recording
