#include "sample_tap.h"

#include <algorithm>
#include <cstring>

namespace panel {

namespace {

// Short enough that the stream waits microseconds at most for a view.
constexpr size_t piece_samples = 16384;

} // namespace

SampleTap::SampleTap(size_t capacity_samples) : storage_(std::max<size_t>(capacity_samples, 1)) {}

void SampleTap::add(const uint8_t *samples, size_t count) {
    const size_t capacity = storage_.size();
    if (count > capacity) {
        samples += 2 * (count - capacity);
        std::lock_guard<std::mutex> lock(mutex_);
        total_ += count - capacity;
        count = capacity;
    }
    while (count > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t at = static_cast<size_t>(total_ % capacity);
        const size_t piece = std::min({count, capacity - at, piece_samples});
        std::memcpy(storage_.data() + at, samples, 2 * piece);
        total_ += piece;
        samples += 2 * piece;
        count -= piece;
    }
}

uint64_t SampleTap::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

bool SampleTap::read(uint64_t first, uint64_t end, const Visitor &visit) const {
    const size_t capacity = storage_.size();
    for (uint64_t at = first; at < end;) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (end > total_ || first + capacity < total_) {
            return false;
        }
        const size_t offset = static_cast<size_t>(at % capacity);
        const size_t piece = static_cast<size_t>(std::min<uint64_t>({end - at, capacity - offset, piece_samples}));
        visit(storage_.data() + offset, piece);
        at += piece;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return first + capacity >= total_;
}

bool SampleTap::read_ranges(const std::vector<std::pair<uint64_t, uint64_t>> &ranges, const RangeVisitor &visit) const {
    if (ranges.empty()) {
        return true;
    }
    const size_t capacity = storage_.size();
    size_t range = 0;
    uint64_t at = ranges[0].first;
    while (range < ranges.size()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // As many samples under one lock as one piece of read().
        for (size_t budget = piece_samples; range < ranges.size() && budget > 0;) {
            const uint64_t end = ranges[range].second;
            if (end > total_ || at + capacity < total_) {
                return false;
            }
            const size_t offset = static_cast<size_t>(at % capacity);
            const size_t piece = static_cast<size_t>(std::min<uint64_t>({end - at, capacity - offset, budget}));
            if (piece > 0) {
                visit(range, storage_.data() + offset, piece);
            }
            at += piece;
            budget -= piece;
            if (at >= end && ++range < ranges.size()) {
                at = ranges[range].first;
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return ranges[0].first + capacity >= total_;
}

} // namespace panel
