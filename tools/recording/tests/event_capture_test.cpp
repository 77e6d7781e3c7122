/*
 * Checks when a trigger fires, which triggers and capture settings are refused, and which frames
 * an event holds. Tables drive the first two: samples go one at a time through a detector, and
 * messages are searched for an expected part. The capture tests fill a Stream with low background
 * values, plant pulses in it, feed it to EventCapture in blocks and compare the events with the
 * stream's own frames. An event's samples are copied inside the callback, and finish() has to
 * follow the last add() so that an event still short of frames is delivered.
 */
#include "event_capture.h"
#include "trigger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace recording {
namespace {

// Returns the indexes of the samples that fire. One detector takes them all in order, because a
// crossing depends on the samples before it.
std::vector<size_t> firings(const Trigger &trigger, const std::vector<int16_t> &samples) {
    TriggerDetector detector(trigger);
    std::vector<size_t> fired;
    for (size_t n = 0; n < samples.size(); ++n) {
        if (detector.fires(samples[n])) {
            fired.push_back(n);
        }
    }
    return fired;
}

struct Firing {
    const char *name;
    Trigger trigger;
    std::vector<int16_t> samples;
    std::vector<size_t> fired;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the bytes of the
// struct. The other tables here have one for the same reason.
void PrintTo(const Firing &c, std::ostream *out) { *out << c.name; }

class TriggerFiring : public testing::TestWithParam<Firing> {};

TEST_P(TriggerFiring, FiresOnCrossingsOnly) {
    const Firing &c = GetParam();
    EXPECT_EQ(c.fired, firings(c.trigger, c.samples));
}

constexpr auto level = Trigger::Kind::level;
constexpr auto rms = Trigger::Kind::rms;

// A rising edge goes from below the level to it or above, a falling one from above to it or below.
// With level 10, "rising" fires at index 2 on exactly 10, and again at 7 because the 9 before it
// was below. In "both" the last step, 10 to 0, does not fire: 10 was not above the level. The
// first value has nothing to cross from, and for RMS that is the first whole window: with window 3
// it is 81.6 at index 2, already over 50, so nothing fires.
INSTANTIATE_TEST_SUITE_P(
    Table, TriggerFiring,
    testing::Values(
        Firing{"rising", {level, 0, 10, Edge::rising}, {0, 5, 10, 20, 5, 11, 9, 10}, {2, 5, 7}},
        Firing{"falling", {level, 0, 10, Edge::falling}, {20, 15, 10, 0, 12, 9, 11, 10}, {2, 5, 7}},
        Firing{"both", {level, 0, 10, Edge::both}, {0, 20, 0, 10, 10, 0}, {1, 2, 3}},
        Firing{"fractional level", {level, 0, 10.5, Edge::rising}, {10, 11, 10, 10, 11}, {1, 4}},
        Firing{"negative level falling", {level, 0, -100, Edge::falling}, {0, -99, -100, -101, 0, -32768}, {2, 5}},
        Firing{"already above at the start", {level, 0, 10, Edge::rising}, {50, 50, 0, 50}, {3}},
        Firing{"already below at the start", {level, 0, 10, Edge::falling}, {0, 0, 50, 0}, {3}},
        Firing{"full scale", {level, 0, 32767, Edge::rising}, {0, 32767, 32767, 0, 32767}, {1, 4}},
        // Window 2: 100 squared on half of it is an RMS of 70.7.
        Firing{"rms over a window", {rms, 0, 70, Edge::rising, 2}, {100, 0, 0, 100, 100, 0, 0, 0, 100}, {3, 8}},
        Firing{"rms not before a whole window", {rms, 0, 50, Edge::rising, 3}, {0, 100, 100, 100, 0, 0, 0, 0}, {}},
        Firing{"rms window of one", {rms, 0, 10, Edge::rising, 1}, {0, -10, -10, 9, 11}, {1, 4}}));

struct Problem {
    const char *name;
    Trigger trigger;
    uint32_t channels;
    std::string problem; // a part of the message, empty for none
};

void PrintTo(const Problem &c, std::ostream *out) { *out << c.name; }

class TriggerProblem : public testing::TestWithParam<Problem> {};

TEST_P(TriggerProblem, IsNamed) {
    const Problem &c = GetParam();
    const std::string problem = trigger_problem(c.trigger, c.channels);
    // An empty part means the trigger has to be accepted. It needs its own branch because find()
    // with an empty string succeeds in any message.
    if (c.problem.empty()) {
        EXPECT_EQ("", problem);
    } else {
        EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
    }
}

// Channels count from 0 in a Trigger and from 1 in the message, so channel 2 of a two-channel
// stream is reported as channel 3. A level may be any value from -32768 up to full scale, while an
// RMS must be above 0 and may reach 32768, the RMS of a window full of -32768. NAN and INFINITY
// are refused as out of range as well.
INSTANTIATE_TEST_SUITE_P(
    Table, TriggerProblem,
    testing::Values(Problem{"fits", {level, 1, -32768, Edge::falling}, 2, ""},
                    Problem{"last channel", {rms, 15, 32768, Edge::rising, 1}, 16, ""},
                    Problem{"channel beyond", {level, 2, 0}, 2, "channel 3 is beyond the stream's 2 channels"},
                    Problem{"level above", {level, 0, 32767.5}, 1, "out of range"},
                    Problem{"level below", {level, 0, -32769}, 1, "out of range"},
                    Problem{"level not a number", {level, 0, NAN}, 1, "out of range"},
                    Problem{"rms of 0", {rms, 0, 0, Edge::rising, 10}, 1, "out of range"},
                    Problem{"rms above", {rms, 0, 32768.5, Edge::rising, 10}, 1, "out of range"},
                    Problem{"rms infinite", {rms, 0, INFINITY, Edge::rising, 10}, 1, "out of range"},
                    Problem{"empty window", {rms, 0, 100, Edge::rising, 0}, 1, "window"}));

// A stream of `channels` channels, frame f of channel c at its own value
// wherever no pulse is, so that an event's frames can be told apart.
struct Stream {
    uint32_t channels;
    std::vector<int16_t> samples;

    // The background stays below 200, under the levels the capture tests trigger on, so only
    // planted pulses fire. Frame 30 of channel 1 holds (210 + 1) % 200 = 11. Since 7 and 200 share
    // no factor, a channel's values repeat only after 200 frames, and an event shifted by a few
    // frames would not match.
    Stream(uint32_t channel_count, uint64_t frames) : channels(channel_count), samples(frames * channel_count) {
        for (uint64_t frame = 0; frame < frames; ++frame) {
            for (uint32_t channel = 0; channel < channels; ++channel) {
                at(frame, channel) = static_cast<int16_t>((frame * 7 + channel) % 200);
            }
        }
    }
    // Samples are interleaved by frame: with 3 channels, channel 1 of frame 2 is at index 7. The
    // reference lets a test overwrite the background with a pulse.
    int16_t &at(uint64_t frame, uint32_t channel) { return samples[frame * channels + channel]; }
    uint64_t frames() const { return samples.size() / channels; }
};

// An event with its own copy of the samples, usable after the callback has returned.
struct Captured {
    CapturedEvent event;
    std::vector<int16_t> samples;
};

// Feeds the stream in blocks of block_frames, then finishes it.
std::vector<Captured> capture(const CaptureSettings &settings, const Stream &stream, uint64_t block_frames) {
    std::vector<Captured> events;
    // Runs during add() or finish(), and event.samples is read only here. It counts in samples, so
    // the copy is frames times channels long.
    EventCapture capture(settings, [&](const CapturedEvent &event) {
        events.push_back({event, std::vector<int16_t>(event.samples, event.samples + event.frames * stream.channels)});
        // From here on the copy stands for the samples, so no test can read through the old
        // pointer.
        events.back().event.samples = nullptr;
    });
    const auto *bytes = reinterpret_cast<const uint8_t *>(stream.samples.data());
    for (uint64_t frame = 0; frame < stream.frames(); frame += block_frames) {
        // The last block may be shorter: 5000 frames in blocks of 256 end with one of 136.
        const uint64_t frames = std::min(block_frames, stream.frames() - frame);
        // The offset is in bytes, two to a sample, while the count passed with it is in samples
        // over all channels.
        capture.add(bytes + 2 * frame * stream.channels, frames * stream.channels);
    }
    EXPECT_EQ(stream.frames(), capture.frames_seen());
    // Delivers an event that still waits for frames after its trigger, so the count of events is
    // compared only after this.
    capture.finish();
    EXPECT_EQ(events.size(), capture.events_captured());
    return events;
}

// The event holds the stream's own frames from its first on.
void expect_stream_frames(const Stream &stream, const Captured &captured) {
    // Frame numbers are multiplied by the channel count to give sample positions; the range has to
    // lie within the stream.
    const std::vector<int16_t> expected(stream.samples.begin() + captured.event.first_frame * stream.channels,
                                        stream.samples.begin() +
                                            (captured.event.first_frame + captured.event.frames) * stream.channels);
    EXPECT_EQ(expected, captured.samples) << "event triggered at " << captured.event.trigger_frame;
}

// The three lengths are in frames. Nothing is checked here, so the table of refused settings can
// use it to build bad ones.
CaptureSettings settings_for(uint32_t channels, uint64_t pre, uint64_t post, uint64_t holdoff,
                             std::vector<Trigger> triggers) {
    CaptureSettings settings;
    settings.channels = channels;
    settings.pre_frames = pre;
    settings.post_frames = post;
    settings.holdoff_frames = holdoff;
    settings.triggers = std::move(triggers);
    return settings;
}

// However the stream comes in blocks, each pulse is one event of exactly
// pre + post frames with the trigger's frame at `pre`.
TEST(EventCapture, CapturesEachPulseOnceWithPreAndPostFramesWhateverTheBlocks) {
    Stream stream(3, 5000);
    // 1301 comes 301 frames after 1000, just past the hold-off of 300, so it opens its own event.
    // That event starts at 1051 while the one before runs to 1299: the two overlap and each must
    // hold the shared frames.
    const std::vector<uint64_t> pulses{400, 1000, 1001 + 300, 2900, 4000};
    for (const uint64_t frame : pulses) {
        stream.at(frame, 1) = 1000;
        // Falls back below the level, and is nearer to 0 than the 1000 before it, so the peak
        // stays on the trigger's frame.
        stream.at(frame + 1, 1) = -900;
    }
    const CaptureSettings settings = settings_for(3, 250, 300, 300, {{level, 1, 500, Edge::rising}});
    // One frame at a time, two sizes that put block borders inside events, and the whole stream at
    // once must all give the same events.
    for (const uint64_t block_frames : {uint64_t{1}, uint64_t{7}, uint64_t{256}, uint64_t{5000}}) {
        const std::vector<Captured> events = capture(settings, stream, block_frames);
        ASSERT_EQ(pulses.size(), events.size()) << "in blocks of " << block_frames;
        for (size_t n = 0; n < pulses.size(); ++n) {
            const CapturedEvent &event = events[n].event;
            EXPECT_EQ(pulses[n], event.trigger_frame);
            EXPECT_EQ(pulses[n] - 250, event.first_frame);
            EXPECT_EQ(550u, event.frames);
            EXPECT_TRUE(event.complete);
            EXPECT_EQ(1u, event.channel);
            // The trigger's frame follows the 250 frames before it, and the pulse is on the second
            // of the 3 channels.
            EXPECT_EQ(1000, events[n].samples[250 * 3 + 1]);
            EXPECT_EQ(1000, event.peak);
            EXPECT_EQ(pulses[n], event.peak_frame);
            EXPECT_EQ(0u, event.joined_triggers);
            expect_stream_frames(stream, events[n]);
        }
    }
}

TEST(EventCapture, TriggersWithinTheHoldoffJoinTheEvent) {
    Stream stream(1, 3000);
    // A burst of crossings, then one more just after the hold-off.
    for (const uint64_t frame : {500, 510, 520, 598, 600, 2000}) {
        stream.at(frame, 0) = 1000;
    }
    // Cannot fire a rising trigger, but lies in the first event, which runs from frame 400 to 749,
    // and so becomes its peak.
    stream.at(700, 0) = -2000;
    const std::vector<Captured> events =
        capture(settings_for(1, 100, 250, 100, {{level, 0, 500, Edge::rising}}), stream, 64);
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(500u, events[0].event.trigger_frame);
    // 510, 520 and 598 are less than 100 frames after 500 and join it; 600 is exactly 100 after
    // and opens the next event.
    EXPECT_EQ(3u, events[0].event.joined_triggers);
    EXPECT_EQ(-2000, events[0].event.peak) << "the sample furthest from 0";
    EXPECT_EQ(700u, events[0].event.peak_frame);
    EXPECT_EQ(600u, events[1].event.trigger_frame) << "the hold-off ends 100 frames after the trigger";
    EXPECT_EQ(0u, events[1].event.joined_triggers);
    EXPECT_EQ(2000u, events[2].event.trigger_frame);
    for (const Captured &captured : events) {
        EXPECT_EQ(350u, captured.event.frames);
        expect_stream_frames(stream, captured);
    }
}

TEST(EventCapture, AHoldoffOfNoFramesStillMakesOneFrameOneEvent) {
    Stream stream(2, 400);
    stream.at(100, 0) = 1000;
    stream.at(100, 1) = 1000;
    // Below the level, so that channel 0 crosses it afresh at frame 102.
    stream.at(101, 0) = 0;
    stream.at(102, 0) = 1000;
    const std::vector<Captured> events =
        capture(settings_for(2, 10, 20, 0, {{level, 0, 500, Edge::rising}, {level, 1, 500, Edge::rising}}), stream, 3);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(100u, events[0].event.trigger_frame);
    EXPECT_EQ(0u, events[0].event.trigger) << "the first trigger of the frame opens it";
    // The second channel crosses in the same frame and joins, even though the hold-off is 0.
    EXPECT_EQ(1u, events[0].event.joined_triggers);
    EXPECT_EQ(102u, events[1].event.trigger_frame);
    for (const Captured &captured : events) {
        expect_stream_frames(stream, captured);
    }
}

TEST(EventCapture, EventsOnSeveralChannelsAndEdgesEachCarryTheirTrigger) {
    Stream stream(4, 6000);
    stream.at(1000, 3) = -5000; // falling on channel 4
    stream.at(3000, 0) = 5000;  // rising on channel 1
    for (uint64_t frame = 4500; frame < 4600; ++frame) {
        stream.at(frame, 2) = static_cast<int16_t>(frame % 2 == 0 ? 3000 : -3000); // vibration on channel 3
    }
    const std::vector<Trigger> triggers{
        {level, 0, 2000, Edge::rising}, {level, 3, -2000, Edge::falling}, {rms, 2, 2000, Edge::rising, 50}};
    const std::vector<Captured> events = capture(settings_for(4, 500, 500, 500, triggers), stream, 1000);
    ASSERT_EQ(3u, events.size());
    // In order of time, not of the trigger list. The vibration starts at 4500, and the RMS over 50
    // frames passes 2000 with its 23rd sample, at 4522: 3000 * sqrt(23 / 50) is 2035, while 22
    // samples give only 1990, and the background adds too little to reach the level. The peak is
    // 3000 although -3000 is equally far from 0.
    const struct {
        uint64_t trigger_frame;
        size_t trigger;
        uint32_t channel;
        int16_t peak;
    } expected[] = {{1000, 1, 3, -5000}, {3000, 0, 0, 5000}, {4500 + 22, 2, 2, 3000}};
    for (size_t n = 0; n < 3; ++n) {
        const CapturedEvent &event = events[n].event;
        EXPECT_EQ(expected[n].trigger_frame, event.trigger_frame) << "event " << n;
        EXPECT_EQ(expected[n].trigger, event.trigger) << "event " << n;
        EXPECT_EQ(expected[n].channel, event.channel) << "event " << n;
        EXPECT_EQ(expected[n].peak, event.peak) << "event " << n;
        EXPECT_EQ(1000u, event.frames);
        expect_stream_frames(stream, events[n]);
    }
}

// Before the stream has `pre` frames and when it ends before `post`, the
// event holds what there is and says it is not complete.
TEST(EventCapture, EventsCutByTheStreamsEndsHoldWhatThereIsAndAreMarked) {
    Stream stream(2, 1000);
    stream.at(30, 1) = 1000;
    stream.at(500, 1) = 1000;
    stream.at(950, 1) = 1000;
    const std::vector<Captured> events =
        capture(settings_for(2, 100, 200, 200, {{level, 1, 500, Edge::rising}}), stream, 128);
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(0u, events[0].event.first_frame);
    // 30 frames before the trigger, where 100 were asked for, and the full 200 from the trigger
    // on.
    EXPECT_EQ(230u, events[0].event.frames);
    EXPECT_FALSE(events[0].event.complete);
    EXPECT_TRUE(events[1].event.complete);
    EXPECT_EQ(300u, events[1].event.frames);
    EXPECT_EQ(850u, events[2].event.first_frame);
    // 100 frames before the trigger at 950 and the 50 left until the stream ends at 1000.
    EXPECT_EQ(150u, events[2].event.frames);
    EXPECT_FALSE(events[2].event.complete);
    for (const Captured &captured : events) {
        expect_stream_frames(stream, captured);
    }
}

TEST(EventCapture, NoPreFramesPutTheTriggerFirst) {
    Stream stream(1, 100);
    stream.at(40, 0) = 1000;
    // The trigger's own frame counts as the first of the post frames, so 0 before and 1 after make
    // the smallest event, a single frame.
    const std::vector<Captured> events = capture(settings_for(1, 0, 1, 0, {{level, 0, 500, Edge::rising}}), stream, 9);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(40u, events[0].event.first_frame);
    EXPECT_EQ(1u, events[0].event.frames);
    EXPECT_EQ(std::vector<int16_t>{1000}, events[0].samples);
}

struct SettingsProblem {
    const char *name;
    CaptureSettings settings;
    std::string problem;
};

void PrintTo(const SettingsProblem &c, std::ostream *out) { *out << c.name; }

class CaptureProblem : public testing::TestWithParam<SettingsProblem> {};

TEST_P(CaptureProblem, IsRefusedWithItsReason) {
    const SettingsProblem &c = GetParam();
    const std::string problem = capture_problem(c.settings);
    EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
    // The constructor has to refuse the same settings with the very text capture_problem() gives,
    // so a caller that asks first and one that catches see the same reason.
    try {
        EventCapture capture(c.settings, [](const CapturedEvent &) {});
        ADD_FAILURE() << "made a capture for " << c.name;
    } catch (const std::invalid_argument &error) {
        EXPECT_EQ(problem, error.what());
    }
}

// In the last case the first trigger fits the 2 channels and the second does not. The message
// numbers both triggers and channels from 1, so it speaks of trigger 2 and channel 3.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureProblem,
    testing::Values(SettingsProblem{"no channel", settings_for(0, 1, 1, 1, {{level, 0, 1}}), "no channel"},
                    SettingsProblem{"no post", settings_for(1, 1, 0, 1, {{level, 0, 1}}), "holds no frame"},
                    SettingsProblem{"no trigger", settings_for(1, 1, 1, 1, {}), "no trigger"},
                    SettingsProblem{"second trigger", settings_for(2, 1, 1, 1, {{level, 1, 1}, {level, 2, 1}}),
                                    "trigger 2: channel 3 is beyond"}));

} // namespace
} // namespace recording
