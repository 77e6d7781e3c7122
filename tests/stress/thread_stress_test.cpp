// Many threads calling every function of the library at once, on the host
// twin of the card. Run under TSan it shows the library adds no data race;
// in any build it shows each call still returns a defined result.
#include <corvane.h>

#include "guarded_buffer.h"
#include "host_cards.h"
#include "sim_card.h"
#include "sim_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// One sample, less than a chunk, and just over a chunk: a transfer that
// other threads' requests can split.
constexpr std::array<int32_t, 3> sample_counts = {1, 1000, SIM_CHUNK_BYTES / SIM_SAMPLE_SIZE + 1};
constexpr int32_t largest_count = SIM_CHUNK_BYTES / SIM_SAMPLE_SIZE + 1;
constexpr size_t largest_bytes = SIM_SAMPLE_SIZE * largest_count;

// The first fault a thread meets, reported after the threads have joined.
using Fault = std::string;

void run_threads(unsigned count, const std::function<void(unsigned, Fault &)> &body) {
    std::vector<Fault> faults(count);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t) {
        threads.emplace_back([&body, &faults, t] { body(t, faults[t]); });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (unsigned t = 0; t < count; ++t) {
        EXPECT_EQ(faults[t], "") << "thread " << t;
    }
}

void note(Fault &fault, bool holds, const std::string &what) {
    if (!holds && fault.empty()) {
        fault = what;
    }
}

// A buffer check's message, "" when it held.
void note(Fault &fault, const std::string &damage, const std::string &at) { note(fault, damage.empty(), at + damage); }

using corvane::test::GuardedBuffer;

// Each thread has a card to itself and reaches it through two handles, so
// every result and every sample is known in advance.
TEST(ThreadStress, ThreadsOnCardsOfTheirOwnGetExactResultsAndSamples) {
    constexpr unsigned thread_count = 8;
    constexpr int rounds = 12;
    simcard::HostCards cards({0, 1, 2, 3, 4, 5, 6, 7});

    run_threads(thread_count, [](unsigned card, Fault &fault) {
        GuardedBuffer buffer(largest_bytes);
        for (int round = 0; round < rounds && fault.empty(); ++round) {
            const sim_config config = {static_cast<uint32_t>(round) % 5, 1 + card, static_cast<uint32_t>(round) % 4};
            const int32_t first = VXR_OpenDevice(static_cast<int32_t>(card));
            const int32_t second = VXR_OpenDevice(static_cast<int32_t>(card));
            const std::string at = "card " + std::to_string(card) + " round " + std::to_string(round) + ": ";
            note(fault, first != -1 && second != -1, at + "open failed");
            note(fault,
                 VXR_Configure(static_cast<int32_t>(config.mode), static_cast<int32_t>(1000 * config.rate_k),
                               static_cast<int32_t>(config.option), first) == 1,
                 at + "configure failed");
            note(fault, VXR_Start(second) == 1, at + "start failed");

            uint64_t offset = SIM_PREAMBLE_SIZE;
            for (int32_t count : sample_counts) {
                buffer.refill(0, largest_bytes);
                const int32_t device = count % 2 ? first : second;
                const int32_t result = VXR_DataIn(buffer.data(), count, device);
                note(fault, result == 1, at + "reading " + std::to_string(count) + " gave " + std::to_string(result));
                const size_t bytes = SIM_SAMPLE_SIZE * static_cast<size_t>(count);
                note(fault,
                     buffer.mismatch(0, bytes,
                                     [&config, offset](size_t i) { return sim_stream_byte(&config, offset + i); }),
                     at + std::to_string(count) + " samples: ");
                offset += bytes;
            }
            note(fault, buffer.guard_damage(), at);
            note(fault, VXR_Stop(first) == 1, at + "stop failed");
            note(fault, VXR_CloseDevice(first) == 1 && VXR_CloseDevice(second) == 1, at + "close failed");
        }
    });
}

// Threads sharing one handle interleave their requests as they please; the
// card takes every command block whatever its state, the reads may fail,
// and nothing is written outside any buffer. Beside them, threads open and
// close handles of their own on the same card.
TEST(ThreadStress, ThreadsSharingOneHandleGetDefinedResultsAndStayInTheirBuffers) {
    constexpr unsigned sharing_threads = 6;
    constexpr unsigned opening_threads = 2;
    constexpr int calls = 2000;
    simcard::HostCards cards({0});
    const int32_t shared = VXR_OpenDevice(0);
    ASSERT_NE(shared, -1);

    run_threads(sharing_threads + opening_threads, [shared](unsigned thread, Fault &fault) {
        GuardedBuffer buffer(largest_bytes);
        for (int call = 0; call < calls && fault.empty(); ++call) {
            const std::string at = "call " + std::to_string(call) + ": ";
            if (thread >= sharing_threads) {
                const int32_t own = VXR_OpenDevice(0);
                note(fault, own != -1, at + "open failed");
                note(fault, VXR_Configure(call % 5, 1000 * call, call % 4, own) == 1, at + "configure failed");
                note(fault, VXR_CloseDevice(own) == 1, at + "close failed");
                continue;
            }
            int32_t result = -1;
            switch ((thread + static_cast<unsigned>(call)) % 5) {
            case 0:
                result = VXR_Configure(call % 7 - 1, 5000 * call - 100000, call % 6 - 1, shared);
                note(fault, result == 1, at + "configure gave " + std::to_string(result));
                break;
            case 1:
                result = VXR_Start(shared);
                break;
            case 2:
                result = VXR_Stop(shared);
                note(fault, result == 1, at + "stop gave " + std::to_string(result));
                break;
            case 3:
                result = VXR_DataIn(buffer.data(), sample_counts[static_cast<size_t>(call) % 3], shared);
                break;
            default:
                result = VXR_DataIn(buffer.data(), largest_count, -1);
                note(fault, result == 0, at + "read on an invalid handle gave " + std::to_string(result));
                break;
            }
            note(fault, result == 0 || result == 1, at + "result " + std::to_string(result));
            note(fault, buffer.guard_damage(), at);
        }
    });

    // The handle still serves a caller that orders its own calls.
    const sim_config counter = {SIM_MODE_COUNTER, 0, 0};
    GuardedBuffer samples(SIM_SAMPLE_SIZE * 100);
    EXPECT_EQ(VXR_Configure(0, 0, 0, shared), 1);
    EXPECT_EQ(VXR_Start(shared), 1);
    EXPECT_EQ(VXR_DataIn(samples.data(), 100, shared), 1);
    EXPECT_EQ(samples.mismatch(0, samples.size(),
                               [&counter](size_t i) { return sim_stream_byte(&counter, SIM_PREAMBLE_SIZE + i); }),
              "");
    EXPECT_EQ(samples.guard_damage(), "");
    EXPECT_EQ(VXR_CloseDevice(shared), 1);
}

} // namespace
