#include "views.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace panel {

namespace {

constexpr double full_scale = 32767;
// How far before the window a trigger is looked for: 50 ms, for one period
// of anything down to 20 Hz, and as much again as the window up to 1 s.
constexpr double trigger_search_seconds = 0.05;
constexpr double longest_trigger_search_seconds = 1;
// How far below the level the signal must have been before it rises through
// it: noise smaller than this on a slope is no edge.
constexpr int32_t trigger_hysteresis = 256;

uint32_t power_of_two_at_most(uint32_t value) {
    uint32_t power = 1;
    while (power <= value / 2) {
        power *= 2;
    }
    return power;
}

// Frames [first, end) of the tap, each channel's sample in turn.
template <typename Each>
bool each_frame(const SampleTap &tap, uint32_t channels, uint64_t first, uint64_t end, Each each) {
    uint32_t channel = 0;
    return tap.read(first * channels, end * channels, [&](const int16_t *samples, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            each(channel, samples[i]);
            channel = channel + 1 == channels ? 0 : channel + 1;
        }
    });
}

// The first frame of the latest rising edge through the level on the
// trigger channel with a whole window after it, the signal having been
// below the level less the hysteresis since the edge before.
std::optional<uint64_t> find_trigger(const SampleTap &tap, const StreamInfo &stream, const ViewSettings &settings,
                                     uint64_t oldest, uint64_t newest, uint64_t window) {
    if (newest < oldest + window + 1) {
        return std::nullopt;
    }
    const uint64_t last_start = newest - window;
    const auto search = static_cast<uint64_t>(trigger_search_seconds * stream.rate) +
                        std::min(window, static_cast<uint64_t>(longest_trigger_search_seconds * stream.rate));
    const uint64_t first = std::max(oldest + 1, last_start > search ? last_start - search : 0);
    std::optional<uint64_t> found;
    const int32_t armed_below = settings.trigger_level - trigger_hysteresis;
    bool armed = false;
    uint64_t frame = first - 1;
    const bool read = each_frame(tap, stream.channels, first - 1, last_start + 1, [&](uint32_t channel, int16_t value) {
        if (channel != settings.trigger_channel) {
            return;
        }
        if (armed && value >= settings.trigger_level) {
            found = frame;
            armed = false;
        }
        armed = armed || value < armed_below;
        ++frame;
    });
    return read ? found : std::nullopt;
}

// Column by column, each a run of whole frames, in tight loops: a window of
// 10 s at 1,000,000 samples/s is 10 million samples each frame.
bool fill_envelope(const SampleTap &tap, const StreamInfo &stream, ViewFrame &frame) {
    const uint32_t channels = stream.channels;
    const uint32_t columns = frame.columns;
    frame.envelope.assign(size_t{2} * columns * channels, 0);
    std::vector<int16_t> minima(channels, std::numeric_limits<int16_t>::max());
    std::vector<int16_t> maxima(channels, std::numeric_limits<int16_t>::min());
    const uint64_t first = frame.window_start * channels;
    // Column c holds frames [c * window / columns, (c + 1) * window / columns).
    const auto column_end = [&](uint32_t column) {
        return first + (uint64_t{column} + 1) * frame.window_frames / columns * channels;
    };
    uint32_t column = 0;
    uint64_t at = first;
    uint64_t end = column_end(0);
    uint32_t channel = 0;
    return tap.read(first, first + uint64_t{frame.window_frames} * channels, [&](const int16_t *samples, size_t count) {
        while (count > 0) {
            const auto run = static_cast<size_t>(std::min<uint64_t>(count, end - at));
            if (channels == 1) {
                int16_t low = minima[0], high = maxima[0];
                for (size_t i = 0; i < run; ++i) {
                    low = std::min(low, samples[i]);
                    high = std::max(high, samples[i]);
                }
                minima[0] = low;
                maxima[0] = high;
            } else {
                for (size_t i = 0; i < run; ++i) {
                    minima[channel] = std::min(minima[channel], samples[i]);
                    maxima[channel] = std::max(maxima[channel], samples[i]);
                    channel = channel + 1 == channels ? 0 : channel + 1;
                }
            }
            samples += run;
            count -= run;
            at += run;
            if (at < end) {
                continue;
            }
            for (uint32_t c = 0; c < channels; ++c) {
                frame.envelope[2 * size_t{c} * columns + column] = minima[c];
                frame.envelope[(2 * size_t{c} + 1) * columns + column] = maxima[c];
                minima[c] = std::numeric_limits<int16_t>::max();
                maxima[c] = std::numeric_limits<int16_t>::min();
            }
            if (++column < columns) {
                end = column_end(column);
            }
        }
    });
}

bool fill_levels(const SampleTap &tap, const StreamInfo &stream, uint64_t first, uint64_t end, ViewFrame &frame) {
    struct Sums {
        int64_t sum = 0;
        double squares = 0;
    };
    std::vector<Sums> sums(stream.channels);
    frame.levels.assign(stream.channels, {});
    for (ChannelLevels &levels : frame.levels) {
        levels.minimum = std::numeric_limits<int16_t>::max();
        levels.maximum = std::numeric_limits<int16_t>::min();
    }
    const bool read = each_frame(tap, stream.channels, first, end, [&](uint32_t channel, int16_t value) {
        ChannelLevels &levels = frame.levels[channel];
        levels.minimum = std::min(levels.minimum, value);
        levels.maximum = std::max(levels.maximum, value);
        sums[channel].sum += value;
        sums[channel].squares += static_cast<double>(value) * value;
    });
    for (uint32_t c = 0; c < stream.channels; ++c) {
        ChannelLevels &levels = frame.levels[c];
        levels.count = end - first;
        if (levels.count == 0) {
            levels = {};
            continue;
        }
        levels.mean = static_cast<double>(sums[c].sum) / static_cast<double>(levels.count);
        levels.rms = std::sqrt(sums[c].squares / static_cast<double>(levels.count));
        levels.clipped = levels.minimum == std::numeric_limits<int16_t>::min() ||
                         levels.maximum == std::numeric_limits<int16_t>::max();
    }
    return read;
}

bool fill_spectrum(const SampleTap &tap, const StreamInfo &stream, uint32_t frames, uint64_t oldest, uint64_t newest,
                   ViewFrame &frame) {
    if (newest - oldest < frames) {
        return true;
    }
    frame.spectrum_frames = frames;
    frame.spectrum.assign(size_t{frames} * stream.channels, 0);
    uint64_t index = 0;
    return each_frame(tap, stream.channels, newest - frames, newest, [&](uint32_t channel, int16_t value) {
        frame.spectrum[channel * size_t{frames} + index / stream.channels] = value;
        ++index;
    });
}

} // namespace

ViewSettings bounded(ViewSettings settings, const StreamInfo &stream, size_t tap_capacity) {
    const double held_seconds = static_cast<double>(tap_capacity / stream.channels) / stream.rate;
    const double longest = std::min(longest_window_seconds, held_seconds / 2);
    if (!(settings.window_seconds >= shortest_window_seconds)) {
        settings.window_seconds = shortest_window_seconds;
    }
    settings.window_seconds = std::min(settings.window_seconds, longest);
    settings.trigger_channel = std::min(settings.trigger_channel, stream.channels - 1);
    settings.columns = std::clamp<uint32_t>(settings.columns, 1, most_columns);
    const uint32_t most_frames = power_of_two_at_most(
        static_cast<uint32_t>(std::min<size_t>(most_spectrum_frames, tap_capacity / stream.channels / 2)));
    settings.spectrum_frames =
        std::clamp<uint32_t>(power_of_two_at_most(std::max<uint32_t>(settings.spectrum_frames, 1)),
                             std::min<uint32_t>(16, most_frames), most_frames);
    return settings;
}

std::optional<ViewFrame> view_frame(const SampleTap &tap, const StreamInfo &stream, const ViewSettings &settings,
                                    uint64_t levels_from) {
    ViewFrame frame;
    const uint64_t total = tap.total();
    frame.frames_read = total / stream.channels;
    // Less a margin of the stream's next block, which may overwrite the
    // oldest frames while they are being read.
    const uint64_t margin = std::max<uint64_t>(stream.rate / 10, 1);
    const uint64_t capacity_frames = tap.capacity() / stream.channels;
    const uint64_t kept = capacity_frames > margin ? capacity_frames - margin : 1;
    const uint64_t oldest = frame.frames_read > kept ? frame.frames_read - kept : 0;
    if (frame.frames_read == oldest) {
        return frame;
    }
    const auto wanted = static_cast<uint64_t>(std::llround(settings.window_seconds * stream.rate));
    const uint64_t window = std::max<uint64_t>(1, std::min(wanted, frame.frames_read - oldest));
    frame.window_frames = static_cast<uint32_t>(window);
    frame.columns = static_cast<uint32_t>(std::min<uint64_t>(settings.columns, window));
    std::optional<uint64_t> start;
    if (settings.trigger) {
        start = find_trigger(tap, stream, settings, oldest, frame.frames_read, window);
    }
    frame.triggered = start.has_value();
    frame.window_start = start.value_or(frame.frames_read > window ? frame.frames_read - window : 0);
    const uint64_t levels_first = std::max(levels_from / stream.channels, oldest);
    if (!fill_envelope(tap, stream, frame) || !fill_levels(tap, stream, levels_first, frame.frames_read, frame) ||
        !fill_spectrum(tap, stream, settings.spectrum_frames, oldest, frame.frames_read, frame)) {
        return std::nullopt;
    }
    return frame;
}

double dbfs(double rms) {
    return rms > 0 ? 20 * std::log10(rms / full_scale) : -std::numeric_limits<double>::infinity();
}

} // namespace panel
