/*
 * Passes 16-bit samples from one reading thread to one writing thread through a ring of equal
 * blocks under a single mutex. The reader alternates free_block() and fill_block() and ends with
 * finish(); the writer alternates next_blocks() or next_blocks_until() with release_blocks(), and
 * may call close(). Blocks are filled and read outside the lock, which works because filled_
 * counts a block from fill_block() until release_blocks(), so neither side is handed memory the
 * other still uses.
 */
#include "block_ring.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

namespace recording {

namespace {

// More than the address space holds cannot be had either.
size_t storage_bytes(size_t blocks, size_t block_bytes) {
    // Dividing avoids the product that would wrap: with a 32-bit size_t, 70000 blocks of 65536
    // bytes fail here because 70000 is above 65535.
    if (block_bytes != 0 && blocks > std::numeric_limits<size_t>::max() / block_bytes) {
        throw std::bad_alloc();
    }
    return blocks * block_bytes;
}

} // namespace

// block_bytes_ has to stay declared ahead of storage_, whose size is computed from it.
BlockRing::BlockRing(size_t blocks, uint32_t block_samples)
    : block_bytes_(2 * static_cast<size_t>(block_samples)),
      storage_(storage_bytes(std::max<size_t>(blocks, 2), block_bytes_)), counts_(std::max<size_t>(blocks, 2)) {}

double BlockRing::fill() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<double>(filled_) / static_cast<double>(counts_.size());
}

double BlockRing::full_seconds() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!waiting_since_) {
        return full_seconds_;
    }
    // free_block() gives up the mutex while it waits, so its unfinished wait is added here.
    return full_seconds_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - *waiting_since_).count();
}

uint8_t *BlockRing::free_block() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (filled_ == counts_.size() && !closed_) {
        waiting_since_ = std::chrono::steady_clock::now();
        space_.wait(lock, [&] { return filled_ < counts_.size() || closed_; });
        full_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - *waiting_since_).count();
        waiting_since_.reset();
    }
    // A closed ring gives null even when blocks are free.
    return closed_ ? nullptr : block_at(next_fill_);
}

void BlockRing::fill_block(uint32_t samples) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        counts_[next_fill_] = samples;
        next_fill_ = (next_fill_ + 1) % counts_.size();
        ++filled_;
    }
    data_.notify_one();
}

void BlockRing::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    data_.notify_one();
}

bool BlockRing::next_blocks(size_t most_blocks, const uint8_t *&samples, uint32_t &count) {
    std::unique_lock<std::mutex> lock(mutex_);
    data_.wait(lock, [&] { return filled_ != 0 || finished_; });
    // Blocks still queued after finish() are handed out first; only an empty ring ends the stream.
    if (filled_ == 0) {
        return false;
    }
    take_blocks(most_blocks, samples, count);
    return true;
}

BlockRing::Wait BlockRing::next_blocks_until(std::chrono::steady_clock::time_point deadline, size_t most_blocks,
                                             const uint8_t *&samples, uint32_t &count) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!data_.wait_until(lock, deadline, [&] { return filled_ != 0 || finished_ || closed_; })) {
        return Wait::timed_out;
    }
    if (filled_ == 0) {
        return Wait::over;
    }
    take_blocks(most_blocks, samples, count);
    return Wait::ready;
}

void BlockRing::take_blocks(size_t most_blocks, const uint8_t *&samples, uint32_t &count) {
    // With 8 blocks, next_take_ 6, filled_ 5 and most_blocks 4 this is 2, the blocks left before
    // the storage wraps.
    const size_t available = std::min({filled_, counts_.size() - next_take_, std::max<size_t>(most_blocks, 1)});
    const auto full_count = static_cast<uint32_t>(block_bytes_ / 2);
    samples = block_at(next_take_);
    count = 0;
    taken_ = 0;
    while (taken_ < available) {
        const uint32_t block_count = counts_[next_take_ + taken_++];
        count += block_count;
        // The short block is counted, but the next one starts a whole block further on, so going
        // past it would put a gap among the samples.
        if (block_count != full_count) {
            break;
        }
    }
}

void BlockRing::release_blocks() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        next_take_ = (next_take_ + taken_) % counts_.size();
        filled_ -= taken_;
        taken_ = 0;
    }
    space_.notify_one();
}

void BlockRing::close() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    space_.notify_one();
    data_.notify_all();
}

} // namespace recording
