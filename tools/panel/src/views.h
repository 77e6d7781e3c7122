// What the page shows of a running stream, computed from the tap for one
// browser at a time: the waveform of a time window as a min/max envelope
// of at most one column per pixel, held still by a rising-edge trigger;
// the latest frames for the page's spectrum; and the levels of every
// sample since the browser's previous frame.
#pragma once

#include "sample_tap.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace panel {

struct StreamInfo {
    uint32_t rate; // frames per second
    uint32_t channels;
};

struct ViewSettings {
    double window_seconds = 0.005;
    bool trigger = true;
    int32_t trigger_level = 0;
    uint32_t trigger_channel = 0;
    uint32_t columns = 1000;
    uint32_t spectrum_frames = 4096;
};

inline constexpr double shortest_window_seconds = 0.001;
inline constexpr double longest_window_seconds = 10;
inline constexpr uint32_t most_columns = 4096;
inline constexpr uint32_t most_spectrum_frames = 65536;

// Settings within what the views can show: the window from 1 ms to 10 s
// (and no longer than the tap holds), the spectrum a power of two from 16
// to 65,536 frames.
ViewSettings bounded(ViewSettings settings, const StreamInfo &stream, size_t tap_capacity);

struct ChannelLevels {
    uint64_t count = 0;
    int16_t minimum = 0;
    int16_t maximum = 0;
    double mean = 0;
    double rms = 0;
    // A sample at either end of the 16-bit range.
    bool clipped = false;
};

struct ViewFrame {
    uint64_t frames_read = 0;
    uint64_t window_start = 0;
    uint32_t window_frames = 0;
    uint32_t columns = 0;
    bool triggered = false;
    // The minima of each channel's columns, then their maxima, channel
    // after channel.
    std::vector<int16_t> envelope;
    uint32_t spectrum_frames = 0;
    // Channel after channel; empty until the stream has that many frames.
    std::vector<int16_t> spectrum;
    std::vector<ChannelLevels> levels;
};

// Levels of the samples from levels_from on (a frame boundary), which the
// next call should pass back as the frame's frames_read times channels.
// Empty when the stream overwrote the tap while it was read: a dropped frame.
std::optional<ViewFrame> view_frame(const SampleTap &tap, const StreamInfo &stream, const ViewSettings &settings,
                                    uint64_t levels_from);

// RMS relative to full scale, 32,767: a full-scale square wave is 0 dBFS.
double dbfs(double rms);

} // namespace panel
