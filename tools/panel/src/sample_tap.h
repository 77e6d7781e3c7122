// The latest samples of a running stream, for views that look at it while
// it runs. The stream's side only copies a block in and never waits for a
// view longer than one short piece of a view's reading; a view reads in
// such pieces and learns afterwards whether the stream overwrote what it
// read meanwhile, in which case it drops that frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace panel {

class SampleTap {
  public:
    explicit SampleTap(size_t capacity_samples);

    size_t capacity() const { return storage_.size(); }
    // Stream side: the samples as they come, little-endian 16-bit.
    void add(const uint8_t *samples, size_t count);
    // Samples added since the tap was made.
    uint64_t total() const;

    // Hands samples [first, end) of the stream to visit in pieces, in order.
    // False when some of them are no longer held, before or after visiting.
    using Visitor = std::function<void(const int16_t *samples, size_t count)>;
    bool read(uint64_t first, uint64_t end, const Visitor &visit) const;
    // The same for many short ranges, in ascending order, at the cost of few
    // reads: each range's samples with its index.
    using RangeVisitor = std::function<void(size_t range, const int16_t *samples, size_t count)>;
    bool read_ranges(const std::vector<std::pair<uint64_t, uint64_t>> &ranges, const RangeVisitor &visit) const;

  private:
    std::vector<int16_t> storage_;
    mutable std::mutex mutex_;
    uint64_t total_ = 0;
};

} // namespace panel
