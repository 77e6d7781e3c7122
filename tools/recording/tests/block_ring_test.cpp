#include "acquisition.h"
#include "block_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace recording {
namespace {

struct RingSize {
    double seconds;
    int32_t rate;
    uint32_t block_samples;
    size_t blocks;
};

TEST(RingBlocks, CoverTheSecondsAtTheCardsRateAndAreAtLeastTwo) {
    for (const RingSize &c :
         {RingSize{4, 48000, 32512, 6}, RingSize{1, 1000000, 32512, 31}, RingSize{4, 1000000, 65024, 62},
          RingSize{0.001, 1000000, 32512, 2}, RingSize{0.5, 1000, 32512, 2}}) {
        EXPECT_EQ(c.blocks, ring_blocks_for(c.seconds, c.rate, c.block_samples))
            << c.seconds << " s at " << c.rate << " in blocks of " << c.block_samples;
    }
}

struct BlockSize {
    uint32_t channels;
    int32_t samples_per_second;
    uint32_t block_samples;
};

// Whole packets of 256 samples and whole frames, a quarter of a second at
// most, one chunk of 32512 per channel at most, one packet's frames at least.
TEST(BlockSamples, ReadAQuarterOfASecondAtMostInWholePacketsAndFrames) {
    for (const BlockSize &c : {BlockSize{1, 1000000, 32512}, BlockSize{1, 48000, 11776}, BlockSize{1, 1000, 256},
                               BlockSize{16, 1000000, 249856}, BlockSize{16, 16000, 3840}, BlockSize{3, 3000, 768},
                               BlockSize{2, 1000000, 65024}, BlockSize{12, 1000000, 249600}}) {
        EXPECT_EQ(c.block_samples, block_samples_for(c.channels, c.samples_per_second))
            << c.channels << " channels at " << c.samples_per_second;
    }
}

TEST(BlockRing, HandsOnTheBlocksInOrderWithTheirCounts) {
    BlockRing ring(3, 4);
    std::thread reader([&] {
        for (uint8_t n = 1; n <= 7; ++n) {
            uint8_t *block = ring.free_block();
            ASSERT_NE(nullptr, block);
            std::memset(block, n, 8);
            ring.fill_block(n % 4 + 1);
        }
        ring.finish();
    });
    const uint8_t *samples = nullptr;
    uint32_t count = 0;
    for (uint8_t n = 1; n <= 7; ++n) {
        ASSERT_TRUE(ring.next_blocks(1, samples, count));
        EXPECT_EQ(n % 4 + 1u, count);
        EXPECT_EQ(n, samples[0]);
        EXPECT_EQ(n, samples[7]);
        ring.release_blocks();
    }
    EXPECT_FALSE(ring.next_blocks(1, samples, count));
    reader.join();
    EXPECT_EQ(0.0, ring.fill());
}

// The writer takes the filled blocks that lie one after another in memory
// in one go: up to its bound, never across the end of the storage, and
// never past a block that is not full, whose samples end where it does.
TEST(BlockRing, WriterTakesTheReadyBlocksThatFollowInMemoryTogether) {
    struct Take {
        std::vector<uint32_t> fills; // counts of the blocks read before this take
        size_t most_blocks;
        size_t first_block;
        uint32_t count;
    };
    BlockRing ring(4, 4);
    const uint8_t *storage = nullptr;
    for (const Take &take : {Take{{4, 4, 4}, 8, 0, 12}, Take{{4, 4, 2}, 8, 3, 4}, Take{{}, 8, 0, 6},
                             Take{{4, 4}, 1, 2, 4}, Take{{}, 1, 3, 4}, Take{{1, 4}, 8, 0, 1}, Take{{}, 8, 1, 4}}) {
        for (const uint32_t count : take.fills) {
            uint8_t *block = ring.free_block();
            ASSERT_NE(nullptr, block);
            if (storage == nullptr) {
                storage = block;
            }
            ring.fill_block(count);
        }
        const uint8_t *samples = nullptr;
        uint32_t count = 0;
        ASSERT_TRUE(ring.next_blocks(take.most_blocks, samples, count));
        EXPECT_EQ(storage + 8 * take.first_block, samples) << "take from block " << take.first_block;
        EXPECT_EQ(take.count, count) << "take from block " << take.first_block;
        const double fill_while_writing = ring.fill();
        ring.release_blocks();
        EXPECT_GT(fill_while_writing, ring.fill());
    }
    EXPECT_EQ(0.0, ring.fill());
}

TEST(BlockRing, ReaderWaitsWhileFullAndTheWaitIsCounted) {
    BlockRing ring(2, 4);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(nullptr, ring.free_block());
        ring.fill_block(4);
    }
    EXPECT_EQ(1.0, ring.fill());
    EXPECT_EQ(0.0, ring.full_seconds());
    // A block is released only once the reader is seen waiting, however
    // late the reader comes to its wait.
    bool seen_waiting = false;
    std::thread writer([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(seen_waiting = ring.full_seconds() > 0.0) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint8_t *samples = nullptr;
        uint32_t count = 0;
        ASSERT_TRUE(ring.next_blocks(1, samples, count));
        ring.release_blocks();
    });
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_NE(nullptr, ring.free_block());
    const double call_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    writer.join();
    EXPECT_TRUE(seen_waiting) << "the reader's wait was not counted while it lasted";
    EXPECT_LT(0.0, ring.full_seconds());
    EXPECT_GE(call_seconds, ring.full_seconds());
    EXPECT_EQ(0.5, ring.fill());
}

TEST(BlockRing, ClosingWakesAWaitingReader) {
    BlockRing ring(2, 4);
    for (int i = 0; i < 2; ++i) {
        ring.free_block();
        ring.fill_block(4);
    }
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ring.close();
    });
    EXPECT_EQ(nullptr, ring.free_block());
    writer.join();
}

// The taker's wait with a deadline: it ends at the deadline with nothing
// taken, at once with a block that is there, and when the ring is closed
// or the reader has finished and every block was taken.
TEST(BlockRing, TimedTakeEndsAtItsDeadlineOnABlockOrWhenClosedOrFinished) {
    using Clock = std::chrono::steady_clock;
    BlockRing ring(2, 4);
    const uint8_t *samples = nullptr;
    uint32_t count = 0;
    const auto asked = Clock::now();
    EXPECT_EQ(BlockRing::Wait::timed_out,
              ring.next_blocks_until(asked + std::chrono::milliseconds(30), 1, samples, count));
    EXPECT_LE(asked + std::chrono::milliseconds(30), Clock::now());

    std::memset(ring.free_block(), 7, 8);
    ring.fill_block(4);
    ASSERT_EQ(BlockRing::Wait::ready, ring.next_blocks_until(Clock::now(), 1, samples, count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(7, samples[0]);
    ring.release_blocks();

    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ring.close();
    });
    EXPECT_EQ(BlockRing::Wait::over, ring.next_blocks_until(Clock::now() + std::chrono::hours(1), 1, samples, count));
    closer.join();

    BlockRing finished(2, 4);
    finished.free_block();
    finished.fill_block(4);
    finished.finish();
    ASSERT_EQ(BlockRing::Wait::ready, finished.next_blocks_until(Clock::now(), 1, samples, count));
    finished.release_blocks();
    EXPECT_EQ(BlockRing::Wait::over,
              finished.next_blocks_until(Clock::now() + std::chrono::hours(1), 1, samples, count));
}

} // namespace
} // namespace recording
