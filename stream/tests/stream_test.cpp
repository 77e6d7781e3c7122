// The streaming library against simulated card 0 in real time, as a caller
// meets it: on the host through the test build of the library over cards
// of this process, under Wine through the corvane.dll beside this program
// and the driver's card. The card is made paced at its test control, whose
// journal counts what its FIFO dropped.
#include "corvane_stream.h"

#include "counter_stream.h"
#include "failing_allocations.h"
#include "sim_client.h"
#ifndef _WIN32
#include "card_lock.h"
#include "host_cards.h"

#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t card_fifo_bytes = 256 * 1024;
constexpr int32_t top_rate = 1000000;

#ifdef _WIN32
std::string beside_this_program(const char *name) {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string program(path, length);
    return program.substr(0, program.find_last_of("\\/") + 1) + name;
}
#endif

// The start of what a card that does not open is told: the system's error
// on Windows; on Linux, whose library is the simulation, what it serves.
#ifdef _WIN32
constexpr const char *absent_card_said = "no card 5: it cannot be opened (Windows error 2: ";
#else
constexpr const char *absent_card_said = "no card 5: it cannot be opened: the simulation serves ";
#endif

// The library to stream through: CORVANE_STREAM_TEST_LIBRARY when set, else
// this tree's.
std::string library_path() {
    const char *given = std::getenv("CORVANE_STREAM_TEST_LIBRARY");
    if (given != nullptr && *given != '\0') {
        return given;
    }
#ifdef _WIN32
    return beside_this_program("corvane.dll");
#else
    return CORVANE_TEST_LIBRARY;
#endif
}

// A library that loads but has none of the six functions: the streaming
// library itself.
std::string not_a_card_library() {
#ifdef _WIN32
    return beside_this_program("corvane_stream.dll");
#else
    return CORVANE_TEST_STREAM_LIBRARY;
#endif
}

double seconds_since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        control_ = sim_open_card(0);
        ASSERT_NE(INVALID_HANDLE_VALUE, control_);
        ASSERT_TRUE(sim_reset(control_));
        ASSERT_TRUE(sim_set_pacing(control_, 1, card_fifo_bytes));
    }
    void TearDown() override {
        if (stream_ != nullptr) {
            EXPECT_EQ(CORVANE_STREAM_OK, corvane_stream_close(stream_));
        }
        if (control_ != INVALID_HANDLE_VALUE) {
            // The other tests find the card at its power-on pacing again.
            sim_reset(control_);
            CloseHandle(control_);
        }
    }

    int32_t open(int32_t mode, int32_t rate, int32_t channels, int32_t block_frames, int32_t ring_blocks) {
        char message[512];
        const int32_t status = corvane_stream_open(library_path().c_str(), 0, mode, rate, 0, channels, block_frames,
                                                   ring_blocks, 0, &stream_, message, sizeof message);
        message_ = message;
        return status;
    }

    uint64_t bytes_dropped() {
        sim_journal journal{};
        DWORD returned = 0;
        EXPECT_TRUE(sim_read_journal(control_, &journal, &returned));
        return journal.dropped;
    }

#ifndef _WIN32
    const simcard::HostCards cards_{{0, 1}, simcard::unpaced};
#endif
    HANDLE control_ = INVALID_HANDLE_VALUE;
    corvane_stream *stream_ = nullptr;
    std::string message_;
};

TEST_F(StreamTest, BlocksComeInOrderWithTheirPositionsAndNothingLost) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(0, top_rate, 1, 0, 0)) << message_;
    const int32_t block_frames = corvane_stream_block_frames(stream_);
    std::vector<int16_t> block(static_cast<size_t>(block_frames));
    acquire::test::CounterStream counter;
    for (int64_t n = 0; n < 40; ++n) {
        int32_t frames = -1;
        int64_t first_frame = -1;
        ASSERT_EQ(CORVANE_STREAM_OK,
                  corvane_stream_take(stream_, block.data(), block_frames, 1000, &frames, &first_frame))
            << "block " << n;
        ASSERT_EQ(block_frames, frames);
        ASSERT_EQ(n * block_frames, first_frame);
        counter.add(reinterpret_cast<const uint8_t *>(block.data()), 2 * block.size());
    }
    EXPECT_EQ(0u, counter.breaks);
    EXPECT_GE(corvane_stream_frames_read(stream_), 40 * int64_t{block_frames});
    EXPECT_EQ(0, corvane_stream_samples_lost(stream_));
    EXPECT_EQ(0u, bytes_dropped());
}

struct Settings {
    int32_t rate;
    int32_t channels;
    int32_t block_frames;
    int32_t ring_blocks;
    int32_t rate_used;
    int32_t block_frames_used;
    int32_t ring_blocks_used;
};

// The rate in whole thousands of samples; blocks of whole packets and a
// quarter of a second at most, the ring four seconds, unless given.
TEST_F(StreamTest, RunsAtTheRateTheCardTakesWithTheBlocksAndRingAsked) {
    for (const Settings &c : {Settings{48500, 1, 0, 0, 48000, 11776, 17}, Settings{48500, 3, 0, 0, 48000, 11776, 17},
                              Settings{1000000, 1, 0, 0, 1000000, 32512, 124}, Settings{1000, 2, 100, 5, 1000, 100, 5},
                              Settings{44100, 16, 0, 2, 44000, 10992, 2}}) {
        ASSERT_EQ(CORVANE_STREAM_OK, open(1, c.rate, c.channels, c.block_frames, c.ring_blocks)) << message_;
        EXPECT_EQ(c.rate_used, corvane_stream_rate(stream_)) << c.rate << " with " << c.channels << " channels";
        EXPECT_EQ(c.channels, corvane_stream_channels(stream_));
        EXPECT_EQ(c.block_frames_used, corvane_stream_block_frames(stream_)) << c.rate << " x " << c.channels;
        EXPECT_EQ(c.ring_blocks_used, corvane_stream_ring_blocks(stream_)) << c.rate << " x " << c.channels;
        EXPECT_EQ(CORVANE_STREAM_OK, corvane_stream_close(stream_));
        stream_ = nullptr;
    }
}

// A time-out ends the wait and nothing else: the next take gets the first
// block, and nothing is lost.
TEST_F(StreamTest, TimeOutEndsTheWaitOnly) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(0, 1000, 1, 500, 0)) << message_;
    std::vector<int16_t> block(500);
    int32_t frames = -1;
    int64_t first_frame = -1;
    EXPECT_EQ(CORVANE_STREAM_TIMED_OUT, corvane_stream_take(stream_, block.data(), 500, 0, &frames, &first_frame));
    EXPECT_EQ(0, frames);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(CORVANE_STREAM_TIMED_OUT, corvane_stream_take(stream_, block.data(), 500, 100, &frames, &first_frame));
    EXPECT_GE(seconds_since(asked), 0.1);
    ASSERT_EQ(CORVANE_STREAM_OK, corvane_stream_take(stream_, block.data(), 500, -1, &frames, &first_frame));
    EXPECT_EQ(500, frames);
    EXPECT_EQ(0, first_frame);
    acquire::test::CounterStream counter;
    counter.add(reinterpret_cast<const uint8_t *>(block.data()), 2 * block.size());
    EXPECT_EQ(0u, counter.breaks);
}

struct Stall {
    const char *name;
    int32_t ring_blocks;
    int stall_ms;
    bool loses;
};

void PrintTo(const Stall &stall, std::ostream *out) { *out << stall.name; }

class StallTest : public StreamTest, public ::testing::WithParamInterface<Stall> {};

// A taker that stalls longer than the card's FIFO lasts at the top rate
// (about 130 ms): the default ring of four seconds carries the card
// through it; a ring of two blocks cannot, and the loss is reported on a
// block taken no later than the first that shows the gap, counted no
// higher than what the card dropped.
TEST_P(StallTest, LossIsReportedOnTheNextBlockTaken) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(0, top_rate, 1, 0, GetParam().ring_blocks)) << message_;
    const int32_t block_frames = corvane_stream_block_frames(stream_);
    std::vector<int16_t> block(static_cast<size_t>(block_frames));
    acquire::test::CounterStream counter;
    uint64_t breaks_before_report = 0;
    bool reported = false;
    int32_t frames = 0;
    for (int n = 0; n < 40; ++n) {
        if (n == 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().stall_ms));
        }
        const int32_t got = corvane_stream_take(stream_, block.data(), block_frames, 1000, &frames, nullptr);
        ASSERT_TRUE(got == CORVANE_STREAM_OK || got == CORVANE_STREAM_BLOCK_AFTER_LOSS) << got;
        if (got == CORVANE_STREAM_BLOCK_AFTER_LOSS && !reported) {
            reported = true;
            breaks_before_report = counter.breaks;
        }
        counter.add(reinterpret_cast<const uint8_t *>(block.data()), 2 * block.size());
    }
    const int64_t lost = corvane_stream_samples_lost(stream_);
    const uint64_t dropped_samples = bytes_dropped() / 2;
    if (GetParam().loses) {
        EXPECT_TRUE(reported);
        EXPECT_EQ(0u, breaks_before_report);
        EXPECT_GT(lost, 0);
        EXPECT_LE(static_cast<uint64_t>(lost), dropped_samples);
        EXPECT_NE(0u, counter.breaks);
        EXPECT_GT(corvane_stream_first_loss_seconds(stream_), 0);
    } else {
        EXPECT_FALSE(reported);
        EXPECT_EQ(0, lost) << "the card dropped " << dropped_samples;
        EXPECT_EQ(0u, counter.breaks);
        EXPECT_EQ(0u, dropped_samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Rings, StallTest,
                         ::testing::Values(Stall{"default_ring", 0, 400, false}, Stall{"two_blocks", 2, 400, true},
                                           // The FIFO and two blocks last about 196 ms: a loss of
                                           // under 20 ms, smaller than the block read after it.
                                           Stall{"loss_smaller_than_a_block", 2, 215, true}));

// Blocks of two seconds: a take waiting for the first is woken by a stop
// from another thread long before it could have come, and close waits for
// the read in progress without relying on the card's stop to end it.
TEST_F(StreamTest, StopFromAnotherThreadEndsAWaitingTake) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 1000, 1, 2000, 2)) << message_;
    std::vector<int16_t> block(2000);
    std::atomic<int32_t> got{-100};
    std::atomic<double> waited{0};
    const auto asked = std::chrono::steady_clock::now();
    std::thread taker([&] {
        int32_t frames = 0;
        got = corvane_stream_take(stream_, block.data(), 2000, -1, &frames, nullptr);
        waited = seconds_since(asked);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    corvane_stream_stop(stream_);
    taker.join();
    EXPECT_EQ(CORVANE_STREAM_ENDED, got.load());
    EXPECT_LT(waited.load(), 2.0);
    int32_t frames = -1;
    EXPECT_EQ(CORVANE_STREAM_ENDED, corvane_stream_take(stream_, block.data(), 2000, 1000, &frames, nullptr));
    EXPECT_EQ(0, frames);
    EXPECT_EQ(CORVANE_STREAM_OK, corvane_stream_close(stream_));
    stream_ = nullptr;
}

TEST_F(StreamTest, ACardIsStreamedOnceAtATime) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 48000, 1, 0, 0)) << message_;
    corvane_stream *second = nullptr;
    char message[256];
    EXPECT_EQ(CORVANE_STREAM_BUSY, corvane_stream_open(library_path().c_str(), 0, 1, 48000, 0, 1, 0, 0, 0, &second,
                                                       message, sizeof message));
    EXPECT_EQ(nullptr, second);
    EXPECT_STREQ("card 0 is streamed already by this process", message);
    EXPECT_EQ(CORVANE_STREAM_OK, corvane_stream_close(stream_));
    stream_ = nullptr;
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 48000, 1, 0, 0)) << message_;
}

#ifndef _WIN32
// The card's lock held as another recording program holds it (a lock that
// another process holds is one that this process's stream cannot take).
TEST_F(StreamTest, ACardThatAnotherProgramReadsIsRefusedNamingIt) {
    recording::CardLock other_program;
    ASSERT_EQ("", other_program.take(0));
    EXPECT_EQ(CORVANE_STREAM_BUSY, open(1, 48000, 1, 0, 0));
    EXPECT_EQ(nullptr, stream_);
    EXPECT_EQ("card 0 is in use by process " + std::to_string(getpid()) + "; it reads one program at a time", message_);
    other_program.release();
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 48000, 1, 0, 0)) << message_;
}
#endif

struct BadOpen {
    const char *name;
    int32_t card, mode, rate, option, channels, block_frames, ring_blocks, card_buffer;
    int32_t status;
    const char *message;
};

TEST_F(StreamTest, SettingsOutsideTheirRangeAreRefusedSayingWhy) {
    for (const BadOpen &c : {
             BadOpen{"card", 10, 1, 48000, 0, 1, 0, 0, 0, CORVANE_STREAM_BAD_ARGUMENT, "card 10 is not one of 0 to 9"},
             BadOpen{"mode", 0, 5, 48000, 0, 1, 0, 0, 0, CORVANE_STREAM_BAD_ARGUMENT, "mode 5 is not one of 0 to 4"},
             BadOpen{"option", 0, 1, 48000, 4, 1, 0, 0, 0, CORVANE_STREAM_BAD_ARGUMENT,
                     "option 4 is not one of 0 to 3"},
             BadOpen{"slow", 0, 1, 999, 0, 1, 0, 0, 0, CORVANE_STREAM_BAD_ARGUMENT,
                     "rate must be 1000 to 1000000 frames/s with 1 channel, not 999"},
             BadOpen{"fast", 0, 1, 500001, 0, 2, 0, 0, 0, CORVANE_STREAM_BAD_ARGUMENT,
                     "rate must be 1000 to 500000 frames/s with 2 channels, not 500001"},
             BadOpen{"channels", 0, 1, 48000, 0, 17, 0, 0, 0, CORVANE_STREAM_BAD_ARGUMENT,
                     "channels must be 1 to 16, not 17"},
             BadOpen{"block", 0, 1, 48000, 0, 2, 524289, 0, 0, CORVANE_STREAM_BAD_ARGUMENT,
                     "block_frames must be 0 to 524288 with 2 channels, not 524289"},
             BadOpen{"ring", 0, 1, 48000, 0, 1, 0, 1, 0, CORVANE_STREAM_BAD_ARGUMENT,
                     "ring_blocks must be 0 or 2 to 1000000, not 1"},
             BadOpen{"card_buffer", 0, 1, 48000, 0, 1, 0, 0, -1, CORVANE_STREAM_BAD_ARGUMENT,
                     "card_buffer_samples must be 0 or more, not -1"},
             BadOpen{"absent_card", 5, 1, 48000, 0, 1, 0, 0, 0, CORVANE_STREAM_NO_CARD, absent_card_said},
         }) {
        int marker = 0;
        corvane_stream *stream = reinterpret_cast<corvane_stream *>(&marker);
        char message[512];
        EXPECT_EQ(c.status,
                  corvane_stream_open(library_path().c_str(), c.card, c.mode, c.rate, c.option, c.channels,
                                      c.block_frames, c.ring_blocks, c.card_buffer, &stream, message, sizeof message))
            << c.name;
        EXPECT_EQ(nullptr, stream) << c.name;
        EXPECT_EQ(0u, std::string(message).find(c.message)) << c.name << ": " << message;
    }
    // The card was left as it was: it streams.
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 48000, 1, 0, 0)) << message_;
}

// Two terabytes of ring, more than any address space here holds (and on
// 32-bit systems more than a size_t counts). A sanitizer's allocator ends
// the process instead of failing the allocation.
TEST_F(StreamTest, RingThatCannotBeHadIsRefusedAndTheCardIsLeftAsItWas) {
#ifdef TEST_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator does not fail an allocation";
#endif
    corvane_stream *stream = nullptr;
    char message[512];
    EXPECT_EQ(CORVANE_STREAM_OUT_OF_MEMORY, corvane_stream_open(library_path().c_str(), 0, 1, 48000, 0, 16, 65536,
                                                                1000000, 0, &stream, message, sizeof message));
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(0u, std::string(message).find("cannot allocate the ring")) << message;
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 48000, 1, 0, 0)) << message_;
}

TEST_F(StreamTest, LibraryThatCannotBeLoadedOrIsNoCorvaneLibraryIsRefused) {
    for (const std::string &path : {library_path() + ".absent", not_a_card_library()}) {
        corvane_stream *stream = nullptr;
        char message[512];
        EXPECT_EQ(CORVANE_STREAM_NO_LIBRARY,
                  corvane_stream_open(path.c_str(), 0, 1, 48000, 0, 1, 0, 0, 0, &stream, message, sizeof message))
            << path;
        EXPECT_EQ(nullptr, stream);
        EXPECT_NE(std::string::npos, std::string(message).find(path)) << message;
    }
}

TEST_F(StreamTest, TakeRefusesTooSmallABufferAndNoStreamIsRefusedEverywhere) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 48000, 2, 100, 0)) << message_;
    std::vector<int16_t> block(200);
    int32_t frames = -1;
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_take(stream_, block.data(), 199, 1000, &frames, nullptr));
    EXPECT_EQ(0, frames);
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_take(stream_, block.data(), 200, -2, &frames, nullptr));
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_take(stream_, nullptr, 200, 1000, &frames, nullptr));
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_take(stream_, block.data(), 200, 1000, nullptr, nullptr));
    ASSERT_EQ(CORVANE_STREAM_OK, corvane_stream_take(stream_, block.data(), 200, 1000, &frames, nullptr));
    EXPECT_EQ(100, frames);
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_take(nullptr, block.data(), 200, 1000, &frames, nullptr));
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_close(nullptr));
    EXPECT_EQ(0, corvane_stream_rate(nullptr));
    EXPECT_EQ(0, corvane_stream_frames_read(nullptr));
    corvane_stream_stop(nullptr);
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT,
              corvane_stream_open(library_path().c_str(), 0, 1, 48000, 0, 1, 0, 0, 0, nullptr, nullptr, 0));
}

// The counter's value at a frame of a one-channel stream.
int16_t counter_at(int64_t frame) { return static_cast<int16_t>(static_cast<uint16_t>(frame)); }

// A capture on the stream of the fixture, and what it hands over.
class CaptureTest : public StreamTest {
  protected:
    void TearDown() override {
        corvane_stream_capture_close(capture_);
        StreamTest::TearDown();
    }

    int32_t open_capture(std::vector<int32_t> kinds, std::vector<int32_t> channels, std::vector<double> levels,
                         std::vector<int32_t> windows, int64_t pre, int64_t post, int64_t holdoff, int64_t limit) {
        char message[512];
        const int32_t status = corvane_stream_capture_open(
            stream_, static_cast<int32_t>(kinds.size()), kinds.data(), channels.data(), levels.data(),
            windows.empty() ? nullptr : windows.data(), pre, post, holdoff, limit, &capture_, message, sizeof message);
        message_ = message;
        samples_.assign(static_cast<size_t>(corvane_stream_capture_event_samples(capture_)), 0);
        return status;
    }

    int32_t take(corvane_stream_event &event) {
        return corvane_stream_capture_take(capture_, samples_.data(), static_cast<int64_t>(samples_.size()), 5000,
                                           &event);
    }

    corvane_stream_capture *capture_ = nullptr;
    std::vector<int16_t> samples_;
};

// The counter rises through 1000 once a period of 65,536 frames, and falls
// through -1000 where it wraps from 32,767 to -32,768: each crossing is one
// event of the frames around it, in the order of the crossings.
TEST_F(CaptureTest, EachCrossingOfTheCounterIsOneEventOfTheFramesAroundIt) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(0, top_rate, 1, 0, 0)) << message_;
    const int64_t limit = 4 * 65536 + 500;
    ASSERT_EQ(CORVANE_STREAM_OK, open_capture({CORVANE_STREAM_TRIGGER_RISING, CORVANE_STREAM_TRIGGER_FALLING}, {0, 0},
                                              {1000, -1000}, {}, 100, 200, 0, limit))
        << message_;
    EXPECT_EQ(300, corvane_stream_capture_event_samples(capture_));
    std::vector<int64_t> triggers;
    corvane_stream_event event{};
    int32_t result = CORVANE_STREAM_OK;
    while ((result = take(event)) == CORVANE_STREAM_OK) {
        const bool rising = event.trigger == 0;
        triggers.push_back(event.trigger_frame);
        EXPECT_EQ(event.trigger_frame - 100, event.first_frame);
        EXPECT_EQ(300, event.frames);
        EXPECT_EQ(1, event.complete);
        EXPECT_EQ(0, event.channel);
        EXPECT_EQ(0, event.joined);
        // Rising, the last frame is furthest from 0; falling, the wrap.
        EXPECT_EQ(rising ? counter_at(event.trigger_frame + 199) : -32768, event.peak);
        EXPECT_EQ(rising ? event.trigger_frame + 199 : event.trigger_frame, event.peak_frame);
        for (int64_t n = 0; n < 300; ++n) {
            ASSERT_EQ(counter_at(event.first_frame + n), samples_[static_cast<size_t>(n)])
                << "frame " << n << " of the event at " << event.trigger_frame;
        }
    }
    EXPECT_EQ(CORVANE_STREAM_ENDED, result);
    EXPECT_EQ((std::vector<int64_t>{1000, 32768, 66536, 98304, 132072, 163840, 197608, 229376}), triggers);
    EXPECT_EQ(limit, corvane_stream_capture_frames_seen(capture_));
    EXPECT_EQ(CORVANE_STREAM_ENDED, take(event)) << "again";
    EXPECT_EQ(0, event.frames);
}

// An event the stream began too late for, or ended too early for, comes
// with the frames there are, marked incomplete; triggers within the
// hold-off join the event.
TEST_F(CaptureTest, EventsCutShortByTheStreamsEndsAreMarkedAndTheHoldOffJoins) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(0, top_rate, 1, 0, 0)) << message_;
    ASSERT_EQ(CORVANE_STREAM_OK, open_capture({CORVANE_STREAM_TRIGGER_RISING, CORVANE_STREAM_TRIGGER_RISING}, {0, 0},
                                              {1000, 1100}, {}, 2000, 200, 5000, 65536 + 1100))
        << message_;
    corvane_stream_event event{};
    ASSERT_EQ(CORVANE_STREAM_OK, take(event));
    EXPECT_EQ((std::vector<int64_t>{0, 1000, 1200, 0, 1, 0}),
              (std::vector<int64_t>{event.first_frame, event.trigger_frame, event.frames, event.trigger, event.joined,
                                    event.complete}));
    ASSERT_EQ(CORVANE_STREAM_OK, take(event));
    EXPECT_EQ(
        (std::vector<int64_t>{65536 + 1000 - 2000, 65536 + 1000, 2100, 0, 0}),
        (std::vector<int64_t>{event.first_frame, event.trigger_frame, event.frames, event.joined, event.complete}));
    EXPECT_EQ(counter_at(65536 + 1099), samples_[2099]);
    EXPECT_EQ(CORVANE_STREAM_ENDED, take(event));
}

// A stop from another thread ends a take that waits, with the open event
// handed over first.
TEST_F(CaptureTest, AStopEndsTheCaptureWithItsOpenEventHandedOver) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(0, 1000, 1, 100, 0)) << message_;
    ASSERT_EQ(CORVANE_STREAM_OK, open_capture({CORVANE_STREAM_TRIGGER_RISING}, {0}, {100}, {}, 10, 1000000, 0, 0))
        << message_;
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        corvane_stream_stop(stream_);
    });
    corvane_stream_event event{};
    const int32_t result = take(event);
    stopper.join();
    ASSERT_EQ(CORVANE_STREAM_OK, result);
    EXPECT_EQ((std::vector<int64_t>{90, 100, 0}),
              (std::vector<int64_t>{event.first_frame, event.trigger_frame, event.complete}));
    EXPECT_GE(event.frames, 20);
    EXPECT_EQ(CORVANE_STREAM_ENDED, take(event));
}

struct RefusedCapture {
    const char *name;
    std::vector<int32_t> kinds;
    std::vector<int32_t> channels;
    std::vector<double> levels;
    std::vector<int32_t> windows;
    int64_t pre;
    int64_t post;
    const char *message;
};

void PrintTo(const RefusedCapture &refused, std::ostream *os) { *os << refused.name; }

class RefusedCaptureTest : public CaptureTest, public testing::WithParamInterface<RefusedCapture> {};

TEST_P(RefusedCaptureTest, IsRefusedSayingWhy) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 48000, 2, 0, 0)) << message_;
    const RefusedCapture &c = GetParam();
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, open_capture(c.kinds, c.channels, c.levels, c.windows, c.pre, c.post, 0, 0));
    EXPECT_EQ(c.message, message_);
    EXPECT_EQ(nullptr, capture_);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCaptureTest,
    testing::Values(
        RefusedCapture{"level beyond a sample",
                       {0},
                       {0},
                       {40000},
                       {},
                       0,
                       1,
                       "trigger 1: level 40000 counts is out of range: a sample is -32768 to 32767"},
        RefusedCapture{"channel beyond the stream",
                       {0, 1},
                       {0, 2},
                       {1, 1},
                       {},
                       0,
                       1,
                       "trigger 2: channel 3 is beyond the stream's 2 channels"},
        RefusedCapture{"no kind", {4}, {0}, {1}, {}, 0, 1, "trigger 1: kind must be 0 to 3, not 4"},
        RefusedCapture{"RMS without a window",
                       {3},
                       {0},
                       {1},
                       {0},
                       0,
                       1,
                       "trigger 1: an RMS trigger's window must be 1 frame or more"},
        RefusedCapture{"RMS of 0",
                       {3},
                       {0},
                       {0},
                       {10},
                       0,
                       1,
                       "trigger 1: RMS level 0 counts is out of range: above 0 and at most 32768 (a full-scale "
                       "square wave)"},
        RefusedCapture{"no trigger", {}, {}, {}, {}, 0, 1, "trigger_count must be 1 to 16, not 0"},
        RefusedCapture{"no frame after",
                       {0},
                       {0},
                       {1},
                       {},
                       0,
                       0,
                       "pre_frames, holdoff_frames and frame_limit must be 0 or more and post_frames 1 or more, "
                       "not 0, 0, 0 and 0"},
        RefusedCapture{"negative before",
                       {0},
                       {0},
                       {1},
                       {},
                       -1,
                       1,
                       "pre_frames, holdoff_frames and frame_limit must be 0 or more and post_frames 1 or more, "
                       "not -1, 0, 0 and 1"}));

// Frames that a size_t counts, yet more than the address space holds: 8
// TiB of history on 64-bit systems, 2 GB on 32-bit ones. A sanitizer's
// allocator ends the process instead of failing the allocation.
TEST_F(CaptureTest, AHistoryThatCannotBeHadIsRefused) {
#ifdef TEST_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator does not fail an allocation";
#endif
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 48000, 2, 0, 0)) << message_;
    const int64_t frames = sizeof(size_t) == 8 ? int64_t{1} << 41 : 500000000;
    EXPECT_EQ(CORVANE_STREAM_OUT_OF_MEMORY, open_capture({0}, {0}, {1}, {}, frames, 1, 0, 0));
    EXPECT_EQ("out of memory", message_);
    EXPECT_EQ(nullptr, capture_);
}

TEST_F(CaptureTest, AnEventBeyondMemoryAndTooSmallABufferAreRefused) {
    ASSERT_EQ(CORVANE_STREAM_OK, open(1, 48000, 2, 0, 0)) << message_;
    EXPECT_EQ(CORVANE_STREAM_OUT_OF_MEMORY, open_capture({0}, {0}, {1}, {}, INT64_MAX / 2, INT64_MAX / 2, 0, 0));
    EXPECT_EQ("out of memory", message_);
    EXPECT_EQ(nullptr, capture_);
    ASSERT_EQ(CORVANE_STREAM_OK, open_capture({0}, {0}, {1}, {}, 10, 10, 0, 0)) << message_;
    corvane_stream_event event{};
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_capture_take(capture_, samples_.data(), 39, 0, &event));
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_capture_take(capture_, samples_.data(), 40, -2, &event));
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_capture_take(capture_, samples_.data(), 40, 0, nullptr));
    EXPECT_EQ(CORVANE_STREAM_BAD_ARGUMENT, corvane_stream_capture_take(nullptr, samples_.data(), 40, 0, &event));
    EXPECT_EQ(0, corvane_stream_capture_frames_seen(nullptr));
    corvane_stream_capture_close(nullptr);
}

} // namespace
