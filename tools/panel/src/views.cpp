#include "views.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace panel {

namespace {

constexpr double full_scale = 32767;
constexpr int16_t lowest = std::numeric_limits<int16_t>::min();
constexpr int16_t highest = std::numeric_limits<int16_t>::max();
// How far before the window a trigger is looked for: 50 ms, for one period
// of anything down to 20 Hz, and as much again as the window up to 1 s.
constexpr double trigger_search_seconds = 0.05;
constexpr double longest_trigger_search_seconds = 1;
// What a view may still read of the tap after the frames it was given:
// the stream's next blocks may overwrite the oldest frames meanwhile.
constexpr double margin_seconds = 0.1;
// How far beyond the level the signal must have been before it crosses
// it: noise smaller than this on a slope is no edge.
constexpr int32_t trigger_hysteresis = 256;
// Blocks of 32 frames, and blocks of 4 of the level below up to 131,072
// frames: a column's extremes take a few dozen blocks and at most a
// block's frames at either end.
constexpr uint64_t block_frames = 32;
constexpr uint64_t block_fan = 4;
constexpr size_t block_levels = 7;
// The trigger edges kept of one setting at most: a signal that crosses
// its level more often keeps the latest.
constexpr size_t most_edges = size_t{1} << 20;
// A column narrower than this is read sample by sample.
constexpr uint64_t widest_column_read = 4 * block_frames;

uint32_t power_of_two_at_most(uint32_t value) {
    uint32_t power = 1;
    while (power <= value / 2) {
        power *= 2;
    }
    return power;
}

uint64_t level_frames(size_t level) {
    uint64_t frames = block_frames;
    for (size_t l = 0; l < level; ++l) {
        frames *= block_fan;
    }
    return frames;
}

uint64_t search_frames(const StreamInfo &stream, uint64_t window) {
    return static_cast<uint64_t>(trigger_search_seconds * stream.rate) +
           std::min(window, static_cast<uint64_t>(longest_trigger_search_seconds * stream.rate));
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

} // namespace

double tap_seconds_needed() {
    return longest_window_seconds + trigger_search_seconds + longest_trigger_search_seconds + margin_seconds + 0.25;
}

ViewSettings bounded(ViewSettings settings, const StreamInfo &stream, size_t tap_capacity) {
    const double held_seconds = static_cast<double>(tap_capacity / stream.channels) / stream.rate;
    // The window, its trigger search and the margin within what is held.
    const double spare = held_seconds - margin_seconds - trigger_search_seconds;
    const double longest =
        std::min(longest_window_seconds, std::max(spare - longest_trigger_search_seconds, std::min(spare / 2, 1.0)));
    if (!(settings.window_seconds >= shortest_window_seconds)) {
        settings.window_seconds = shortest_window_seconds;
    }
    settings.window_seconds = std::max(std::min(settings.window_seconds, longest), 1.0 / stream.rate);
    if (!(settings.pretrigger >= 0)) {
        settings.pretrigger = 0;
    }
    settings.pretrigger = std::min(settings.pretrigger, most_pretrigger);
    settings.columns = std::clamp<uint32_t>(settings.columns, 1, most_columns);
    const uint32_t most_frames = power_of_two_at_most(
        static_cast<uint32_t>(std::min<size_t>(most_spectrum_frames, tap_capacity / stream.channels / 2)));
    settings.spectrum_frames =
        std::clamp<uint32_t>(power_of_two_at_most(std::max<uint32_t>(settings.spectrum_frames, 1)),
                             std::min<uint32_t>(16, most_frames), most_frames);
    return settings;
}

StreamViews::StreamViews(const SampleTap &tap, const StreamInfo &stream)
    : tap_(tap), stream_(stream), capacity_frames_(tap.capacity() / stream.channels), extremes_(block_levels),
      open_extremes_(stream.channels, {highest, lowest}), open_sums_(stream.channels) {
    for (size_t level = 0; level < block_levels; ++level) {
        ring_blocks_.push_back(capacity_frames_ / level_frames(level) + 2);
        extremes_[level].resize(ring_blocks_.back() * stream.channels);
    }
    sums_.resize(ring_blocks_[0] * stream.channels);
}

StreamViews::Extremes &StreamViews::extremes(size_t level, uint64_t index, uint32_t channel) {
    return extremes_[level][(index % ring_blocks_[level]) * stream_.channels + channel];
}

uint64_t StreamViews::margin_frames() const {
    return std::max<uint64_t>(static_cast<uint64_t>(margin_seconds * stream_.rate), 1);
}

uint64_t StreamViews::oldest() const {
    const uint64_t margin = margin_frames();
    const uint64_t kept = capacity_frames_ > margin ? capacity_frames_ - margin : 1;
    return frames_ > kept ? frames_ - kept : 0;
}

void StreamViews::start_at(uint64_t frame) {
    // The blocks are true again from the next block of the highest level on.
    frames_ = frame;
    const uint64_t top = level_frames(block_levels - 1);
    summarised_from_ = (frame + top - 1) / top * top;
    std::fill(open_extremes_.begin(), open_extremes_.end(), Extremes{highest, lowest});
    std::fill(open_sums_.begin(), open_sums_.end(), Sums{});
    next_channel_ = 0;
    triggers_.clear();
}

bool StreamViews::catch_up() {
    const uint64_t total = tap_.total() / stream_.channels;
    // What the stream cannot overwrite while it is read.
    const uint64_t readable = total - std::min(total, capacity_frames_ - std::min(capacity_frames_, margin_frames()));
    if (frames_ < readable) {
        start_at(readable);
    }
    if (!tap_.read(frames_ * stream_.channels, total * stream_.channels,
                   [&](const int16_t *samples, size_t count) { take_in(samples, count); })) {
        start_at(tap_.total() / stream_.channels);
        return false;
    }
    for (auto &[key, edges] : triggers_) {
        if (!scan(edges, key)) {
            edges = {};
            edges.from = edges.scanned = frames_;
        }
    }
    return true;
}

void StreamViews::take_in(const int16_t *samples, size_t count) {
    const uint32_t channels = stream_.channels;
    for (size_t i = 0; i < count; ++i) {
        const int16_t value = samples[i];
        Extremes &open = open_extremes_[next_channel_];
        open.minimum = std::min(open.minimum, value);
        open.maximum = std::max(open.maximum, value);
        open_sums_[next_channel_].sum += value;
        open_sums_[next_channel_].squares += int64_t{value} * value;
        if (++next_channel_ < channels) {
            continue;
        }
        next_channel_ = 0;
        if (++frames_ % block_frames != 0) {
            continue;
        }
        // A block is whole: file it, and each level's block it completes.
        uint64_t index = frames_ / block_frames - 1;
        for (uint32_t c = 0; c < channels; ++c) {
            extremes(0, index, c) = open_extremes_[c];
            sums_[(index % ring_blocks_[0]) * channels + c] = open_sums_[c];
            open_extremes_[c] = {highest, lowest};
            open_sums_[c] = {};
        }
        for (size_t level = 1; level < block_levels && (index + 1) % block_fan == 0; ++level) {
            index /= block_fan;
            for (uint32_t c = 0; c < channels; ++c) {
                Extremes folded{highest, lowest};
                for (uint64_t part = index * block_fan; part < (index + 1) * block_fan; ++part) {
                    const Extremes &below = extremes(level - 1, part, c);
                    folded.minimum = std::min(folded.minimum, below.minimum);
                    folded.maximum = std::max(folded.maximum, below.maximum);
                }
                extremes(level, index, c) = folded;
            }
        }
    }
}

void StreamViews::keep_triggers_of(const std::vector<ViewSettings> &in_use) {
    for (auto entry = triggers_.begin(); entry != triggers_.end();) {
        const bool used = std::any_of(in_use.begin(), in_use.end(), [&](const ViewSettings &settings) {
            return settings.trigger &&
                   entry->first == TriggerKey{settings.trigger_channel, settings.trigger_level, settings.falling};
        });
        entry = used ? std::next(entry) : triggers_.erase(entry);
    }
}

StreamViews::Edges &StreamViews::edges_of(const ViewSettings &settings, uint64_t from) {
    const TriggerKey key{settings.trigger_channel, settings.trigger_level, settings.falling};
    Edges &edges = triggers_[key];
    from = std::max(from, oldest());
    if (edges.from <= from && edges.scanned == frames_) {
        return edges;
    }
    // A new setting, or a longer window than it has looked back for: it
    // looks back once as far as the window needs.
    edges = {};
    edges.from = from;
    edges.scanned = from;
    if (!scan(edges, key)) {
        edges = {};
        edges.from = edges.scanned = frames_;
    }
    return edges;
}

// The edges from edges.scanned up to the frames taken in: a sample at or
// beyond the level, the signal having been beyond it the other way by the
// hysteresis since the edge before.
bool StreamViews::scan(Edges &edges, const TriggerKey &key) {
    // Named apart, as a lambda may not take a structured binding.
    const uint32_t channel = std::get<0>(key);
    const int32_t level = std::get<1>(key);
    const bool falling = std::get<2>(key);
    const int32_t sign = falling ? -1 : 1;
    const int32_t crossed = sign * level;
    const int32_t armed_beyond = crossed - trigger_hysteresis;
    uint64_t frame = edges.scanned;
    bool armed = edges.armed;
    std::deque<uint64_t> &found = edges.frames;
    const bool read = each_frame(tap_, stream_.channels, edges.scanned, frames_, [&](uint32_t c, int16_t value) {
        if (c != channel) {
            return;
        }
        const int32_t signed_value = sign * value;
        if (armed && signed_value >= crossed) {
            found.push_back(frame);
            armed = false;
        }
        armed = armed || signed_value < armed_beyond;
        ++frame;
    });
    edges.armed = armed;
    edges.scanned = frames_;
    // Old edges go, and the oldest of a dense signal beyond a bound: only
    // the latest before a window's end is ever asked for.
    const uint64_t first = oldest();
    while (!found.empty() && (found.front() < first || found.size() > most_edges)) {
        found.pop_front();
    }
    edges.from = std::max(edges.from, first);
    return read;
}

// The latest edge with the window's part before it and after it held,
// looked for within the search before the latest window.
std::optional<uint64_t> StreamViews::find_trigger(const ViewSettings &settings, uint64_t window) {
    if (settings.trigger_channel >= stream_.channels) {
        return std::nullopt;
    }
    const auto before = static_cast<uint64_t>(std::llround(settings.pretrigger * static_cast<double>(window)));
    const uint64_t after = window - before;
    const uint64_t newest = frames_;
    if (newest < oldest() + window + 1) {
        return std::nullopt;
    }
    const uint64_t search = search_frames(stream_, window);
    const uint64_t earliest = std::max(oldest() + 1 + before, newest - after > search ? newest - after - search : 0);
    const std::deque<uint64_t> &edges = edges_of(settings, earliest - 1).frames;
    const auto last = std::upper_bound(edges.begin(), edges.end(), newest - after);
    if (last == edges.begin()) {
        return std::nullopt;
    }
    const uint64_t edge = *std::prev(last);
    if (edge < earliest) {
        return std::nullopt;
    }
    return edge;
}

bool StreamViews::fold_samples(uint64_t first, uint64_t end, int16_t *low, int16_t *high, Sums *sums) {
    return each_frame(tap_, stream_.channels, first, end, [&](uint32_t channel, int16_t value) {
        low[channel] = std::min(low[channel], value);
        high[channel] = std::max(high[channel], value);
        if (sums) {
            sums[channel].sum += value;
            sums[channel].squares += int64_t{value} * value;
        }
    });
}

// Whole blocks [first_block, end_block), from the largest that fit.
void StreamViews::fold_blocks(uint64_t first_block, uint64_t end_block, int16_t *low, int16_t *high) {
    for (uint64_t index = first_block; index < end_block;) {
        size_t level = 0;
        uint64_t span = 1;
        while (level + 1 < block_levels && index % (span * block_fan) == 0 && index + span * block_fan <= end_block) {
            ++level;
            span *= block_fan;
        }
        for (uint32_t c = 0; c < stream_.channels; ++c) {
            const Extremes &block = extremes(level, index / span, c);
            low[c] = std::min(low[c], block.minimum);
            high[c] = std::max(high[c], block.maximum);
        }
        index += span;
    }
}

bool StreamViews::fill_envelope(ViewFrame &frame) {
    const uint32_t channels = stream_.channels;
    const uint32_t columns = frame.columns;
    frame.envelope.assign(size_t{2} * columns * channels, 0);
    std::vector<int16_t> minima(channels, highest);
    std::vector<int16_t> maxima(channels, lowest);
    // Column c holds frames [c * window / columns, (c + 1) * window / columns).
    const auto column_first = [&](uint32_t column) {
        return frame.window_start + uint64_t{column} * frame.window_frames / columns;
    };
    const auto file_column = [&](uint32_t column) {
        for (uint32_t c = 0; c < channels; ++c) {
            frame.envelope[2 * size_t{c} * columns + column] = minima[c];
            frame.envelope[(2 * size_t{c} + 1) * columns + column] = maxima[c];
            minima[c] = highest;
            maxima[c] = lowest;
        }
    };
    if (frame.window_frames / columns >= widest_column_read && frame.window_start >= summarised_from_) {
        // Wide columns: whole blocks from the summaries, the frames at
        // either end of each column from the tap, all in one read.
        std::vector<std::pair<uint64_t, uint64_t>> ends;
        for (uint32_t column = 0; column < columns; ++column) {
            const uint64_t first = column_first(column);
            const uint64_t end = column_first(column + 1);
            ends.emplace_back(first * channels, (first + block_frames - 1) / block_frames * block_frames * channels);
            ends.emplace_back(end / block_frames * block_frames * channels, end * channels);
        }
        std::vector<int16_t> low(size_t{columns} * channels, highest);
        std::vector<int16_t> high(size_t{columns} * channels, lowest);
        size_t last_range = ends.size();
        uint32_t channel = 0;
        const bool read = tap_.read_ranges(ends, [&](size_t range, const int16_t *samples, size_t count) {
            if (range != last_range) {
                last_range = range;
                channel = 0;
            }
            const size_t at = range / 2 * channels;
            for (size_t i = 0; i < count; ++i) {
                low[at + channel] = std::min(low[at + channel], samples[i]);
                high[at + channel] = std::max(high[at + channel], samples[i]);
                channel = channel + 1 == channels ? 0 : channel + 1;
            }
        });
        for (uint32_t column = 0; column < columns; ++column) {
            std::copy_n(low.begin() + size_t{column} * channels, channels, minima.begin());
            std::copy_n(high.begin() + size_t{column} * channels, channels, maxima.begin());
            fold_blocks((column_first(column) + block_frames - 1) / block_frames,
                        column_first(column + 1) / block_frames, minima.data(), maxima.data());
            file_column(column);
        }
        return read;
    }
    // Narrow columns: the window's samples in one pass, in tight loops.
    const uint64_t first = frame.window_start * channels;
    uint32_t column = 0;
    uint64_t at = first;
    uint64_t end = column_first(1) * channels;
    uint32_t channel = 0;
    return tap_.read(first, first + uint64_t{frame.window_frames} * channels,
                     [&](const int16_t *samples, size_t count) {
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
                             file_column(column);
                             if (++column < columns) {
                                 end = column_first(column + 1) * channels;
                             }
                         }
                     });
}

bool StreamViews::fill_levels(uint64_t first, uint64_t end, ViewFrame &frame) {
    const uint32_t channels = stream_.channels;
    std::vector<int16_t> low(channels, highest);
    std::vector<int16_t> high(channels, lowest);
    std::vector<Sums> sums(channels);
    const uint64_t first_block = (first + block_frames - 1) / block_frames;
    const uint64_t end_block = end / block_frames;
    bool read = true;
    if (first < summarised_from_ || first_block >= end_block) {
        read = fold_samples(first, end, low.data(), high.data(), sums.data());
    } else {
        for (uint64_t index = first_block; index < end_block; ++index) {
            const size_t at = (index % ring_blocks_[0]) * channels;
            for (uint32_t c = 0; c < channels; ++c) {
                const Extremes &block = extremes(0, index, c);
                low[c] = std::min(low[c], block.minimum);
                high[c] = std::max(high[c], block.maximum);
                sums[c].sum += sums_[at + c].sum;
                sums[c].squares += sums_[at + c].squares;
            }
        }
        read = fold_samples(first, first_block * block_frames, low.data(), high.data(), sums.data()) &&
               fold_samples(end_block * block_frames, end, low.data(), high.data(), sums.data());
    }
    frame.levels.assign(channels, {});
    if (end == first) {
        return read;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        ChannelLevels &levels = frame.levels[c];
        levels.count = end - first;
        levels.minimum = low[c];
        levels.maximum = high[c];
        levels.mean = static_cast<double>(sums[c].sum) / static_cast<double>(levels.count);
        levels.rms = std::sqrt(static_cast<double>(sums[c].squares) / static_cast<double>(levels.count));
        levels.clipped = levels.minimum == lowest || levels.maximum == highest;
    }
    return read;
}

bool StreamViews::fill_spectrum(uint32_t frames, ViewFrame &frame) {
    frame.spectrum_wanted = frames;
    if (frames_ - oldest() < frames) {
        return true;
    }
    if (spectra_at_ != frames_) {
        spectra_.clear();
        spectra_at_ = frames_;
    }
    frame.spectrum_frames = frames;
    const auto cached = spectra_.find(frames);
    if (cached != spectra_.end()) {
        frame.spectrum = cached->second;
        return true;
    }
    frame.spectrum.assign(size_t{frames} * stream_.channels, 0);
    uint64_t index = 0;
    const bool read =
        each_frame(tap_, stream_.channels, frames_ - frames, frames_, [&](uint32_t channel, int16_t value) {
            frame.spectrum[channel * size_t{frames} + index / stream_.channels] = value;
            ++index;
        });
    if (read) {
        spectra_[frames] = frame.spectrum;
    }
    return read;
}

std::optional<ViewFrame> StreamViews::frame(const ViewSettings &settings, uint64_t levels_from) {
    ViewFrame frame;
    frame.frames_read = frames_;
    const uint64_t first = oldest();
    if (frames_ == first) {
        return frame;
    }
    const auto wanted = static_cast<uint64_t>(std::llround(settings.window_seconds * stream_.rate));
    const uint64_t window = std::max<uint64_t>(1, std::min(wanted, frames_ - first));
    frame.window_frames = static_cast<uint32_t>(window);
    frame.columns = static_cast<uint32_t>(std::min<uint64_t>(settings.columns, window));
    std::optional<uint64_t> edge;
    if (settings.trigger) {
        edge = find_trigger(settings, window);
    }
    frame.triggered = edge.has_value();
    if (edge) {
        frame.trigger_frame = *edge;
        frame.window_start =
            *edge - static_cast<uint64_t>(std::llround(settings.pretrigger * static_cast<double>(window)));
    } else {
        frame.window_start = frames_ > window ? frames_ - window : 0;
    }
    const uint64_t levels_first = std::max(levels_from / stream_.channels, first);
    if (!fill_envelope(frame) || !fill_levels(levels_first, frames_, frame) ||
        !fill_spectrum(settings.spectrum_frames, frame)) {
        return std::nullopt;
    }
    return frame;
}

double dbfs(double rms) {
    return rms > 0 ? 20 * std::log10(rms / full_scale) : -std::numeric_limits<double>::infinity();
}

} // namespace panel
