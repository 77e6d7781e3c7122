// Event capture as a user asks for it: triggers on a channel by its number
// or name with a level in the channel's unit, and the seconds before and
// after each trigger; turned into counts and frames for the stream.
#pragma once

#include "channel_setup.h"
#include "event_capture.h"
#include "trigger.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace recording {

// A request that cannot work; the message names the option and its value.
class CaptureError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TriggerRequest {
    // "--trigger 2:0.5:falling", for messages.
    std::string given;
    Trigger::Kind kind = Trigger::Kind::level;
    // A number from 1, or a channel's name in the setup.
    std::string channel;
    // In the channel's unit: counts without a card scale.
    double level = 0;
    Edge edge = Edge::rising;
    double window_seconds = 0;
};

// "CH:LEVEL[:rising|falling|both]" for a level trigger, "CH:LEVEL:WINDOW"
// (seconds) for an RMS trigger; `given` says how it was given. Throws
// CaptureError.
TriggerRequest parse_trigger(Trigger::Kind kind, const std::string &text, const std::string &given);

struct EventRequest {
    std::vector<TriggerRequest> triggers;
    double pre_seconds = 1;
    double post_seconds = 1;
    // The post by default: an event's trigger and the next one's are at
    // least its frames after the trigger apart.
    std::optional<double> holdoff_seconds;
};

// The capture for a stream of `channels` at `frame_rate`, levels in counts
// through the setup's scales. An event, pre and post together, must fit in
// ring_seconds. Throws CaptureError naming the option.
CaptureSettings resolve_capture(const EventRequest &request, uint32_t frame_rate, uint32_t channels,
                                const std::optional<ChannelSetupDocument> &setup, double ring_seconds);

const char *edge_name(Edge edge);

} // namespace recording
