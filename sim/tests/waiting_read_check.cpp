// Runs against a simulation build of the library, the simulation DLL or the
// Linux library, through the six functions alone: one thread waits in a
// read of half a minute of card 0's samples and another stops the card. The
// read goes on waiting and the next read fails; a new start ends the read
// with the new stream's samples. Exits with 0 when every check passed.
#include <corvane.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int32_t samples = 32512;

struct WaitingRead {
    std::vector<int16_t> buffer = std::vector<int16_t>(samples);
    std::atomic<bool> ended{false};
    std::atomic<int32_t> result{-1};
};

bool ends_within(const WaitingRead &read, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!read.ended && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    return read.ended;
}

// A read left waiting holds the process: it ends here without it.
[[noreturn]] void fail(const char *what) {
    std::printf("FAILED: %s\n", what);
    std::fflush(stdout);
    std::_Exit(1);
}

} // namespace

int main() {
    const int32_t card = VXR_OpenDevice(0);
    if (card == -1)
        fail("no simulated card 0");
    if (VXR_Configure(0, 1000, 0, card) == 0 || VXR_Start(card) == 0)
        fail("card 0 did not start");
    // Shared with the reader, which may outlive main when a check fails.
    const auto read = std::make_shared<WaitingRead>();
    std::thread([read, card] {
        read->result = VXR_DataIn(read->buffer.data(), samples, card);
        read->ended = true;
    }).detach();
    std::this_thread::sleep_for(100ms);

    if (VXR_Stop(card) == 0)
        fail("the stop failed");
    if (ends_within(*read, 500ms))
        fail("the stop ended the waiting read");
    int16_t next[10];
    if (VXR_DataIn(next, 10, card) != 0)
        fail("the next read after the stop succeeded");
    // A third of a second of samples at the new rate: the start takes its
    // preamble long before the waiting read has them.
    if (VXR_Configure(0, 100000, 0, card) == 0 || VXR_Start(card) == 0)
        fail("card 0 did not start again");
    if (!ends_within(*read, 10s))
        fail("the read waits on after the new start");
    if (read->result == 0)
        fail("the waiting read failed after the new start");
    for (int32_t i = 0; i < samples; ++i) {
        if (read->buffer[static_cast<size_t>(i)] != static_cast<int16_t>(i))
            fail("the waiting read did not get the new stream's counter from 0");
    }
    if (VXR_Stop(card) == 0 || VXR_CloseDevice(card) == 0)
        fail("stopping or closing card 0 failed");
    std::printf("a stop left the waiting read waiting until the next start\n");
    return 0;
}
