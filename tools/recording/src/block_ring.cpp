/*
 * Passes fixed-size blocks of samples from one reader thread to one writer thread, with one mutex
 * guarding the counters. The reader alternates free_block() and fill_block() and ends with
 * finish(); the writer alternates next_blocks() and release_blocks(). Samples are accessed outside
 * the lock, which works because a block stays counted in filled_ until it is released.
 */
#include "block_ring.h"

#include <algorithm>
#include <chrono>

namespace recording {

BlockRing::BlockRing(size_t blocks, uint32_t block_samples)
    : block_bytes_(2 * static_cast<size_t>(block_samples)), storage_(std::max<size_t>(blocks, 2) * block_bytes_),
      counts_(std::max<size_t>(blocks, 2)) {}

double BlockRing::fill() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<double>(filled_) / static_cast<double>(counts_.size());
}

double BlockRing::full_seconds() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return full_seconds_;
}

uint8_t *BlockRing::free_block() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (filled_ == counts_.size() && !closed_) {
        const auto waited_from = std::chrono::steady_clock::now();
        space_.wait(lock, [&] { return filled_ < counts_.size() || closed_; });
        full_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - waited_from).count();
    }
    // Null after close() even when a block is free, so the reader stops at once.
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
    // Blocks filled before finish() still come out; false needs an empty ring as well.
    data_.wait(lock, [&] { return filled_ != 0 || finished_; });
    if (filled_ == 0) {
        return false;
    }
    // With 8 blocks, next_take_ 6 and filled_ 5, at most 2 go out, since the next one lies at the
    // start of the storage.
    const size_t available = std::min({filled_, counts_.size() - next_take_, std::max<size_t>(most_blocks, 1)});
    const auto full_count = static_cast<uint32_t>(block_bytes_ / 2);
    samples = block_at(next_take_);
    count = 0;
    taken_ = 0;
    while (taken_ < available) {
        const uint32_t block_count = counts_[next_take_ + taken_++];
        count += block_count;
        // The unused end of a short block would put a gap before the next block's samples.
        if (block_count != full_count) {
            break;
        }
    }
    return true;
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
}

} // namespace recording
