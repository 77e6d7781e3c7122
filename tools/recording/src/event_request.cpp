/*
 * Turns the options that ask for events into CaptureSettings in frames and counts. parse_trigger()
 * takes one option's text apart without knowing the stream. resolve_capture() then finds each
 * trigger's channel, converts levels to counts and times to frames, and checks the result with
 * trigger_problem() and capture_problem(). Both steps refuse by throwing CaptureError.
 */
#include "event_request.h"

#include "command_line.h"
#include "number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace recording {

namespace {

constexpr double most_window_seconds = 60;

// The part after the last ':' goes to `last`, the rest stays; false
// without a ':'.
bool split_last(std::string &rest, std::string &last) {
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    last = rest.substr(colon + 1);
    rest.erase(colon);
    return true;
}

// A level given as an end of the range in the unit, as the range is shown
// to six digits, can lie a fraction of a count beyond that end: within half
// a count it is the end.
double level_in_counts(const TriggerRequest &asked, double per_count) {
    // With 5/32768 per count, the top of the range is 32767 counts or 4.999847, shown as 4.99985.
    // That divides back to about 32767.017 and becomes 32767. A level more than half a count
    // outside is returned as it is, for trigger_problem() to judge.
    const double counts = asked.level / per_count;
    // The RMS of a window full of -32768 is 32768, one above the highest sample, and an RMS is not
    // below 0.
    const double highest = asked.kind == Trigger::Kind::rms ? 32768 : 32767;
    const double lowest = asked.kind == Trigger::Kind::rms ? 0 : -32768;
    if (counts > highest && counts <= highest + 0.5) {
        return highest;
    }
    return counts < lowest && counts >= lowest - 0.5 ? lowest : counts;
}

uint32_t channel_index(const TriggerRequest &trigger, uint32_t channels,
                       const std::optional<ChannelSetupDocument> &setup) {
    // Up to three digits are a number counted from 1, even if a channel has that name; a longer
    // run of digits is looked up as a name. Of equal names the first wins.
    const std::string &channel = trigger.channel;
    if (channel.find_first_not_of("0123456789") == std::string::npos && channel.size() <= 3) {
        const int number = std::atoi(channel.c_str());
        if (number < 1 || static_cast<uint32_t>(number) > channels) {
            throw CaptureError(trigger.given + ": channel " + channel + " is not one of the stream's channels, 1 to " +
                               std::to_string(channels));
        }
        return static_cast<uint32_t>(number - 1);
    }
    if (setup) {
        for (uint32_t index = 0; index < setup->channels.size() && index < channels; ++index) {
            if (setup->channels[index].name == channel) {
                return index;
            }
        }
    }
    throw CaptureError(trigger.given + ": no channel is named '" + channel + "' (give its number, 1 to " +
                       std::to_string(channels) + ", or a name from the channel setup)");
}

// Rounds to the nearest frame, so a short time can give 0: 0.00001 s at 48000 frames/s is 0.48 of
// a frame.
uint64_t frames_of(double seconds, uint32_t frame_rate) {
    return static_cast<uint64_t>(std::llround(seconds * frame_rate));
}

} // namespace

const char *edge_name(Edge edge) {
    switch (edge) {
    case Edge::rising:
        return "rising";
    case Edge::falling:
        return "falling";
    case Edge::both:
        return "both";
    }
    return "";
}

// The level text "mic:left:-3:falling" gives up "falling", then "-3", and what stays, "mic:left",
// is the channel. The edge may be left out, but the window of an RMS trigger may not.
TriggerRequest parse_trigger(Trigger::Kind kind, const std::string &text, const std::string &given) {
    TriggerRequest trigger;
    trigger.given = given;
    trigger.kind = kind;
    const std::string form = kind == Trigger::Kind::level ? "CH:LEVEL[:rising|falling|both]" : "CH:LEVEL:WINDOW";
    const CaptureError malformed(given + ": give it as " + form);
    // A channel's name may hold ':', so the parts are taken from the end.
    std::string rest = text;
    std::string last;
    if (!split_last(rest, last)) {
        throw malformed;
    }
    if (kind == Trigger::Kind::rms) {
        // Without this, "1:50" would have its level 50 read as the window.
        if (std::count(text.begin(), text.end(), ':') < 2) {
            throw malformed;
        }
        const auto window = parse_decimal(last);
        if (!window || !(*window > 0) || *window > most_window_seconds) {
            throw CaptureError(given + ": the window must be a number of seconds above 0 and at most " +
                               number_text(most_window_seconds) + ", not '" + last + "'");
        }
        trigger.window_seconds = *window;
        if (!split_last(rest, last)) {
            throw malformed;
        }
    } else if (last == "rising" || last == "falling" || last == "both") {
        trigger.edge = last == "rising" ? Edge::rising : last == "falling" ? Edge::falling : Edge::both;
        if (!split_last(rest, last)) {
            throw malformed;
        }
    } else if (!parse_decimal(last) && rest.find(':') != std::string::npos) {
        throw CaptureError(given + ": the edge must be rising, falling or both, not '" + last + "'");
    }
    const auto level = parse_decimal(last);
    if (!level) {
        throw CaptureError(given + ": the level must be a number, not '" + last + "'");
    }
    if (rest.empty()) {
        throw malformed;
    }
    trigger.level = *level;
    trigger.channel = rest;
    return trigger;
}

CaptureSettings resolve_capture(const EventRequest &request, uint32_t frame_rate, uint32_t channels,
                                const std::optional<ChannelSetupDocument> &setup, double ring_seconds) {
    const auto check_span = [](const char *option, double seconds, bool zero_allowed) {
        // NaN fails both comparisons and so is refused by the negation; infinity passes them and
        // needs isfinite.
        if (!(seconds > 0 || (zero_allowed && seconds == 0)) || !std::isfinite(seconds)) {
            throw CaptureError(std::string(option) + " must be a number of seconds " +
                               (zero_allowed ? "from 0" : "above 0") + ", not " + number_text(seconds));
        }
    };
    check_span("--pre", request.pre_seconds, true);
    check_span("--post", request.post_seconds, false);
    if (request.holdoff_seconds) {
        check_span("--holdoff", *request.holdoff_seconds, true);
    }
    CaptureSettings settings;
    settings.channels = channels;
    settings.pre_frames = frames_of(request.pre_seconds, frame_rate);
    settings.post_frames = frames_of(request.post_seconds, frame_rate);
    // Without --holdoff the hold-off is as long as the part from the trigger on. With 0.5 s at
    // 48000 frames/s, triggers in the 23999 frames after an event's trigger join it, and the next
    // can open an event just as this one has ended.
    settings.holdoff_frames =
        request.holdoff_seconds ? frames_of(*request.holdoff_seconds, frame_rate) : settings.post_frames;
    if (settings.post_frames == 0) {
        throw CaptureError("--post " + number_text(request.post_seconds) + " holds no frame at " +
                           std::to_string(frame_rate) + " frames/s");
    }
    const double event_seconds = request.pre_seconds + request.post_seconds;
    if (event_seconds > ring_seconds) {
        throw CaptureError("--pre " + number_text(request.pre_seconds) + " and --post " +
                           number_text(request.post_seconds) + " make events of " + number_text(event_seconds) +
                           " s, longer than the ring's " + number_text(ring_seconds) +
                           " s that holds them: give a --buffer of at least " + number_text(event_seconds));
    }
    for (const TriggerRequest &asked : request.triggers) {
        Trigger trigger;
        trigger.kind = asked.kind;
        trigger.channel = channel_index(asked, channels, setup);
        trigger.edge = asked.edge;
        const ChannelScale scale = setup ? channel_scale(*setup, trigger.channel) : ChannelScale{};
        trigger.level = level_in_counts(asked, scale.per_count);
        // A window under half a frame rounds to 0 and is raised to one frame.
        if (asked.kind == Trigger::Kind::rms) {
            trigger.window_frames =
                static_cast<uint32_t>(std::max<uint64_t>(frames_of(asked.window_seconds, frame_rate), 1));
        }
        if (!trigger_problem(trigger, channels).empty()) {
            // The limits go back into the unit for the message: with 5/32768 per count, a level
            // may lie from -5 to about 4.99985.
            const double lowest = (asked.kind == Trigger::Kind::rms ? 0 : -32768) * scale.per_count;
            const double highest = (asked.kind == Trigger::Kind::rms ? 32768 : 32767) * scale.per_count;
            throw CaptureError(asked.given + ": the level " + number_text(asked.level) + " " + scale.unit +
                               " is out of the channel's range, " +
                               (asked.kind == Trigger::Kind::rms ? "above " + number_text(lowest) + " to "
                                                                 : number_text(lowest) + " to ") +
                               number_text(highest) + " " + scale.unit);
        }
        settings.triggers.push_back(trigger);
    }
    // An empty trigger list is found here, since the loop above passes over it.
    if (std::string problem = capture_problem(settings); !problem.empty()) {
        throw CaptureError(problem);
    }
    return settings;
}

} // namespace recording
