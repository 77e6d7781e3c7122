// What the page shows of a running stream: the waveform of a time window
// as a min/max envelope of at most one column per pixel, held still by a
// trigger; the latest frames for the page's spectrum; and the levels of
// every sample since a browser's previous frame.
//
// StreamViews takes in each new sample once, for every browser together:
// it keeps the minimum, maximum and sums of blocks of frames, and blocks
// of blocks, and the trigger edges of every trigger setting in use. A
// browser's frame then costs in proportion to its columns, not to the
// samples of its window.
#pragma once

#include "sample_tap.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace panel {

struct StreamInfo {
    uint32_t rate; // frames per second
    uint32_t channels;
};

struct ViewSettings {
    double window_seconds = 0.005;
    bool trigger = true;
    bool falling = false;
    // The part of the window before the trigger's edge, 0 to 0.9.
    double pretrigger = 0;
    int32_t trigger_level = 0;
    uint32_t trigger_channel = 0;
    uint32_t columns = 1000;
    uint32_t spectrum_frames = 4096;
};

inline constexpr double shortest_window_seconds = 0.001;
inline constexpr double longest_window_seconds = 10;
inline constexpr double most_pretrigger = 0.9;
inline constexpr uint32_t most_columns = 4096;
inline constexpr uint32_t most_spectrum_frames = 65536;

// How long a tap must be for the longest window with its trigger search.
double tap_seconds_needed();

// Settings within what the views can show: the window from 1 ms to 10 s
// (and no longer than the tap holds with the trigger's search before it),
// the spectrum a power of two from 16 to 65,536 frames. The trigger
// channel is kept as asked: one beyond the stream's is refused elsewhere.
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
    // The frame of the trigger's edge, when triggered.
    uint64_t trigger_frame = 0;
    // The minima of each channel's columns, then their maxima, channel
    // after channel.
    std::vector<int16_t> envelope;
    uint32_t spectrum_frames = 0;
    // The spectrum's frames as bounded, which spectrum_frames is from when
    // the stream has that many.
    uint32_t spectrum_wanted = 0;
    // Channel after channel; empty until the stream has that many frames.
    std::vector<int16_t> spectrum;
    std::vector<ChannelLevels> levels;
};

class StreamViews {
  public:
    StreamViews(const SampleTap &tap, const StreamInfo &stream);

    // Takes in the samples the tap gained since the last call, or those of
    // them it still holds. False when the stream overwrote them while they
    // were read: the views then start again from the newest.
    bool catch_up();
    // Frames taken in.
    uint64_t frames() const { return frames_; }

    // The view of the frames taken in, with the levels of the samples from
    // levels_from on (a frame boundary), which the next call should pass
    // back as the frame's frames_read times channels. Empty when the
    // stream overwrote the tap while it was read: a dropped frame.
    std::optional<ViewFrame> frame(const ViewSettings &settings, uint64_t levels_from);

    // Keeps the trigger edges of the settings given only; the others'
    // are forgotten.
    void keep_triggers_of(const std::vector<ViewSettings> &in_use);

  private:
    struct Extremes {
        int16_t minimum;
        int16_t maximum;
    };
    struct Sums {
        int64_t sum = 0;
        int64_t squares = 0;
    };
    using TriggerKey = std::tuple<uint32_t, int32_t, bool>;
    struct Edges {
        std::deque<uint64_t> frames; // ascending
        bool armed = false;
        // Frames [from, scanned) have been looked at.
        uint64_t from = 0;
        uint64_t scanned = 0;
    };

    uint64_t margin_frames() const;
    uint64_t oldest() const;
    void start_at(uint64_t frame);
    void take_in(const int16_t *samples, size_t count);
    // The edges of the settings' trigger from frame `from` on at least.
    Edges &edges_of(const ViewSettings &settings, uint64_t from);
    bool scan(Edges &edges, const TriggerKey &key);
    std::optional<uint64_t> find_trigger(const ViewSettings &settings, uint64_t window);
    bool fill_envelope(ViewFrame &frame);
    bool fill_levels(uint64_t first, uint64_t end, ViewFrame &frame);
    bool fill_spectrum(uint32_t frames, ViewFrame &frame);
    // Each channel's extremes over whole blocks folded into low and high.
    void fold_blocks(uint64_t first_block, uint64_t end_block, int16_t *low, int16_t *high);
    // The same from the samples themselves, and their sums into sums.
    bool fold_samples(uint64_t first, uint64_t end, int16_t *low, int16_t *high, Sums *sums);
    Extremes &extremes(size_t level, uint64_t index, uint32_t channel);

    const SampleTap &tap_;
    StreamInfo stream_;
    uint64_t capacity_frames_;
    uint64_t frames_ = 0;
    // The first frame from which on the blocks are whole and true.
    uint64_t summarised_from_ = 0;
    // Level 0 of blocks of block_frames frames, each level above of
    // block_fan blocks of the one below; rings as long as the tap.
    std::vector<std::vector<Extremes>> extremes_;
    std::vector<Sums> sums_;
    std::vector<uint64_t> ring_blocks_;
    // The block being filled, by channel.
    std::vector<Extremes> open_extremes_;
    std::vector<Sums> open_sums_;
    uint32_t next_channel_ = 0;
    std::map<TriggerKey, Edges> triggers_;
    // The spectrum's samples, taken once per frames taken in for every
    // browser that asks for that many.
    uint64_t spectra_at_ = 0;
    std::map<uint32_t, std::vector<int16_t>> spectra_;
};

// RMS relative to full scale, 32,767: a full-scale square wave is 0 dBFS.
double dbfs(double rms);

} // namespace panel
