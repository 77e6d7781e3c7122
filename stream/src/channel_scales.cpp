// The channel setup's scales for programs that take counts from a stream:
// the recording core's reader of the setup, with its checks and messages.
#include "corvane_stream.h"

#include "channel_setup.h"
#include "message.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The message in channel_scales spells this limit out as "1 to 16", so changing the number means
// changing that text too.
constexpr int32_t most_channels = 16;
constexpr int32_t least_unit_size = 16;

// Works in two passes: the first reads and checks the whole setup, the second writes the caller's
// arrays. A refusal or an exception therefore leaves those arrays as they were.
template <typename Refuse>
int32_t channel_scales(const char *setup_json, int32_t channels, double *per_count, char *units, int32_t unit_size,
                       int32_t *sound_pressure, const Refuse &refuse) {
    if (setup_json == nullptr || per_count == nullptr || units == nullptr) {
        return refuse("no setup, per_count or units given");
    }
    if (channels < 1 || channels > most_channels) {
        return refuse("channels must be 1 to 16, not " + std::to_string(channels));
    }
    if (unit_size < least_unit_size) {
        return refuse("unit_size must be at least 16, not " + std::to_string(unit_size));
    }
    const recording::ChannelSetupDocument setup = recording::parse_channel_setup(setup_json);
    recording::check_setup_fits(setup, static_cast<uint32_t>(channels));
    // Holds the results back until the last channel has its scale, since channel_scale may still
    // throw for a later channel after earlier ones succeeded.
    std::vector<recording::ChannelScale> scales;
    scales.reserve(static_cast<size_t>(channels));
    for (int32_t channel = 0; channel < channels; ++channel) {
        scales.push_back(recording::channel_scale(setup, static_cast<uint32_t>(channel)));
    }
    for (int32_t channel = 0; channel < channels; ++channel) {
        const recording::ChannelScale &scale = scales[static_cast<size_t>(channel)];
        per_count[channel] = scale.per_count;
        // Each channel owns unit_size bytes of `units`: with a size of 16, channel 2 starts at
        // byte 32. The offset is computed as ptrdiff_t because a large unit_size times the channel
        // could overflow 32 bits.
        stream::put_message(scale.unit, units + ptrdiff_t{channel} * unit_size, unit_size);
        if (sound_pressure != nullptr) {
            sound_pressure[channel] = scale.sound_pressure ? 1 : 0;
        }
    }
    return CORVANE_STREAM_OK;
}

} // namespace

extern "C" {

int32_t CORVANE_STREAM_CALL corvane_stream_channel_scales(const char *setup_json, int32_t channels, double *per_count,
                                                          char *units, int32_t unit_size, int32_t *sound_pressure,
                                                          char *message, int32_t message_size) {
    // Empties the message first, so a successful call leaves "" rather than old text; put_message
    // itself ignores a NULL buffer or a size below 1.
    stream::put_message("", message, message_size);
    // A NULL message is accepted only together with size 0, and this refusal has no text.
    if (message_size < 0 || (message == nullptr && message_size != 0)) {
        return CORVANE_STREAM_BAD_ARGUMENT;
    }
    const auto refuse = [&](std::string_view problem) {
        stream::put_message(problem, message, message_size);
        return CORVANE_STREAM_BAD_ARGUMENT;
    };
    try {
        return channel_scales(setup_json, channels, per_count, units, unit_size, sound_pressure, refuse);
    } catch (const recording::SetupError &error) {
        return refuse(error.what());
    } catch (const std::bad_alloc &) {
        // bad_alloc is itself a std::exception, so this handler must stay ahead of the general one
        // or running out of memory would be reported as a bad argument.
        stream::put_message("out of memory", message, message_size);
        return CORVANE_STREAM_OUT_OF_MEMORY;
    } catch (const std::exception &error) {
        // Whatever else the JSON reader throws is the document's fault too.
        return refuse(error.what());
    }
}

} // extern "C"
