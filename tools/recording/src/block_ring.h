// The blocks between the thread that reads the card and the thread that
// writes the outputs: a fixed ring, all of it allocated when it is made, so
// that the next read can start as soon as the last one returns whatever
// the outputs are doing, and nothing is allocated while the card runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace recording {

class BlockRing {
  public:
    // At least two blocks, so that one can be read while another is written.
    BlockRing(size_t blocks, uint32_t block_samples);

    size_t blocks() const { return counts_.size(); }
    // Filled blocks, those being written included, over all blocks.
    double fill() const;
    // Time the reader spent waiting for a free block, a wait in progress
    // included.
    double full_seconds() const;

    // Reader: the block to read into next, after waiting while all are
    // full; null once the writer has closed the ring.
    uint8_t *free_block();
    // Reader: hands the block from free_block() on with this many samples.
    void fill_block(uint32_t samples);
    // Reader: nothing more comes.
    void finish();

    // Writer: the oldest filled block, after waiting for one, with the
    // filled blocks that follow it in memory, so that they go out in one
    // write: at most most_blocks, up to the end of the storage, ending with
    // the first block that is not full. count is their samples. False when
    // the reader has finished and every block was taken.
    bool next_blocks(size_t most_blocks, const uint8_t *&samples, uint32_t &count);
    // Writer: as next_blocks, waiting until `deadline` at most; over when no
    // block is left and the reader has finished or the ring was closed,
    // which also ends a wait.
    enum class Wait { ready, timed_out, over };
    Wait next_blocks_until(std::chrono::steady_clock::time_point deadline, size_t most_blocks, const uint8_t *&samples,
                           uint32_t &count);
    // Writer: the blocks from next_blocks() are free again.
    void release_blocks();
    // Writer: the reader stops at its next block.
    void close();

  private:
    // With the lock held and a filled block there.
    void take_blocks(size_t most_blocks, const uint8_t *&samples, uint32_t &count);
    uint8_t *block_at(size_t index) { return storage_.data() + index * block_bytes_; }

    size_t block_bytes_;
    std::vector<uint8_t> storage_;
    std::vector<uint32_t> counts_;
    mutable std::mutex mutex_;
    std::condition_variable space_;
    std::condition_variable data_;
    size_t next_fill_ = 0;
    size_t next_take_ = 0;
    // Filled and not yet released; the writer holds the oldest of them
    // while writing them.
    size_t filled_ = 0;
    size_t taken_ = 0;
    bool finished_ = false;
    bool closed_ = false;
    double full_seconds_ = 0;
    // While the reader waits for a free block.
    std::optional<std::chrono::steady_clock::time_point> waiting_since_;
};

} // namespace recording
