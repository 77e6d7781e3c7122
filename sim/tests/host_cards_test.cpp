#include "host_cards.h"
#include "sim_card.h"
#include "sim_client.h"
#include "sim_protocol.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Call {
    BOOL result;
    DWORD bytes;
    DWORD error;
};

Call control(HANDLE h, DWORD code, uint32_t pipe, void *out, DWORD out_size) {
    Call call{2, 0xEEEE, 0xEEEE};
    SetLastError(0xEEEE);
    call.result = DeviceIoControl(h, code, &pipe, sizeof pipe, out, out_size, &call.bytes, nullptr);
    call.error = GetLastError();
    return call;
}

Call command(HANDLE h, std::initializer_list<uint8_t> head) {
    std::array<uint8_t, SIM_COMMAND_BLOCK_SIZE> block{};
    std::copy(head.begin(), head.end(), block.begin());
    return control(h, SIM_REQUEST_PIPE_WRITE, SIM_PIPE_COMMAND, block.data(), SIM_COMMAND_BLOCK_SIZE);
}

Call command(HANDLE h, uint8_t code) { return command(h, {code}); }

Call read(HANDLE h, std::vector<uint8_t> &into) {
    return control(h, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, into.data(), static_cast<DWORD>(into.size()));
}

TEST(HostCards, CardNamesAreTheStemAndOneDigit) {
    EXPECT_EQ("\\\\.\\VXR2417qq-0", simcard::card_name(0));
    EXPECT_EQ("\\\\.\\VXR2417qq-9", simcard::card_name(9));
    EXPECT_THROW(simcard::card_name(10), std::out_of_range);
}

TEST(HostCards, OpensReachTheCardWithTheirShareMode) {
    simcard::HostCards cards({3});
    HANDLE h =
        CreateFileA(simcard::card_name(3).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    sim_opens opens{};
    ASSERT_TRUE(sim_read_opens(h, &opens));
    EXPECT_EQ(1u, opens.total);
    EXPECT_EQ(static_cast<uint32_t>(FILE_SHARE_READ), opens.share);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(HostCards, OnlyTheCardsGivenOpen) {
    {
        simcard::HostCards cards({0, 2});
        for (unsigned card : {0u, 2u}) {
            HANDLE h = sim_open_card(card);
            EXPECT_NE(INVALID_HANDLE_VALUE, h) << "card " << card;
            EXPECT_TRUE(CloseHandle(h)) << "card " << card;
        }
        EXPECT_EQ(INVALID_HANDLE_VALUE, sim_open_card(1));
    }
    EXPECT_EQ(INVALID_HANDLE_VALUE, sim_open_card(0));
}

TEST(HostCards, HandlesOfOneCardShareItAndCardsAreIndependent) {
    simcard::HostCards cards({0, 1});
    HANDLE first = sim_open_card(0), second = sim_open_card(0), other = sim_open_card(1);
    ASSERT_TRUE(command(first, SIM_COMMAND_START).result);

    std::vector<uint8_t> data(4, 0xEE);
    const Call shared = control(second, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, data.data(), 4);
    EXPECT_TRUE(shared.result);
    EXPECT_EQ(4u, shared.bytes);
    EXPECT_EQ(std::vector<uint8_t>({0xA5, 0x00, 0xA5, 0x01}), data);

    const Call stopped = control(other, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, data.data(), 4);
    EXPECT_FALSE(stopped.result);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_READY), stopped.error);
    for (HANDLE h : {first, second, other})
        CloseHandle(h);
}

struct ErrorCase {
    const char *name;
    DWORD code;
    uint32_t pipe;
    DWORD expected_error;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class HostCardErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(HostCardErrors, FailedRequestsReportTheirWindowsError) {
    simcard::HostCards cards;
    HANDLE h = sim_open_card(0);
    std::vector<uint8_t> data(8, 0xEE);
    const Call call = control(h, GetParam().code, GetParam().pipe, data.data(), 8);
    EXPECT_FALSE(call.result);
    EXPECT_EQ(GetParam().expected_error, call.error);
    EXPECT_EQ(std::vector<uint8_t>(8, 0xEE), data);
    CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostCardErrors,
    testing::Values(ErrorCase{"unknown_code", 0x222052, SIM_PIPE_DATA, ERROR_INVALID_FUNCTION},
                    ErrorCase{"wrong_pipe", SIM_REQUEST_PIPE_READ, SIM_PIPE_COMMAND, ERROR_INVALID_PARAMETER},
                    ErrorCase{"not_streaming", SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, ERROR_NOT_READY}));

TEST(HostCards, InjectedFailureIsAGeneralFailure) {
    simcard::HostCards cards;
    HANDLE h = sim_open_card(0);
    const sim_fault fail{SIM_FAULT_FAIL, 0};
    ASSERT_TRUE(sim_set_faults(h, &fail, 1));
    const Call call = command(h, SIM_COMMAND_START);
    EXPECT_FALSE(call.result);
    EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE), call.error);
    CloseHandle(h);
}

// The cards' seed decides their transient signal; test control changes it.
TEST(HostCards, TransientSignalFollowsThePowerOnSeedAndTestControl) {
    simcard::HostCards cards({0}, simcard::unpaced, 9);
    HANDLE h = sim_open_card(0);
    const auto streamed = [h](uint32_t seed) {
        const sim_config config{SIM_MODE_COUNTER, 8, 2, seed};
        EXPECT_TRUE(command(h, {SIM_COMMAND_CONFIGURE, 0x00, 0x08, 0x02}).result);
        EXPECT_TRUE(command(h, SIM_COMMAND_START).result);
        std::vector<uint8_t> stream(SIM_PREAMBLE_SIZE + 2 * 4000);
        EXPECT_TRUE(read(h, stream).result);
        for (size_t i = 0; i < stream.size(); ++i)
            EXPECT_EQ(sim_stream_byte(&config, i), stream[i]) << "seed " << seed << ", byte " << i;
    };
    streamed(9);
    ASSERT_TRUE(sim_set_seed(h, 10));
    streamed(10);
    ASSERT_TRUE(sim_reset(h));
    streamed(9);
    CloseHandle(h);
}

// Threads sharing one handle each see whole requests: every sample of the
// stream arrives exactly once.
TEST(HostCards, ThreadsSharingAHandleSplitTheStream) {
    simcard::HostCards cards;
    HANDLE h = sim_open_card(0);
    ASSERT_TRUE(command(h, SIM_COMMAND_START).result);
    std::vector<uint8_t> preamble(SIM_PREAMBLE_SIZE);
    ASSERT_TRUE(control(h, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, preamble.data(), SIM_PREAMBLE_SIZE).result);

    constexpr int kThreads = 4, kReads = 2000, kSamplesPerRead = 4;
    std::vector<std::vector<uint16_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReads; ++i) {
                uint16_t samples[kSamplesPerRead];
                if (control(h, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, samples, sizeof samples).bytes != sizeof samples)
                    return;
                seen[t].insert(seen[t].end(), samples, samples + kSamplesPerRead);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();

    std::vector<uint16_t> all;
    for (const auto &s : seen)
        all.insert(all.end(), s.begin(), s.end());
    ASSERT_EQ(size_t{kThreads * kReads * kSamplesPerRead}, all.size());
    std::sort(all.begin(), all.end());
    for (size_t n = 0; n < all.size(); ++n)
        ASSERT_EQ(n, all[n]) << "sorted sample " << n;
    CloseHandle(h);
}

} // namespace

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Configures counter mode at rate_k thousand samples/s, starts, and takes
// the preamble.
void start_counter(HANDLE h, uint32_t rate_k) {
    ASSERT_TRUE(
        command(h, {SIM_COMMAND_CONFIGURE, static_cast<uint8_t>(rate_k >> 8), static_cast<uint8_t>(rate_k)}).result);
    ASSERT_TRUE(command(h, SIM_COMMAND_START).result);
    std::vector<uint8_t> preamble(SIM_PREAMBLE_SIZE);
    ASSERT_TRUE(read(h, preamble).result);
}

uint32_t first_sample(const std::vector<uint8_t> &chunk) { return chunk[0] | chunk[1] << 8; }

// The library's reads at the top rate, none lost. A read done t after the
// start got no sample the card had not made: its count over t is at most
// the rate, and close to it for a read that came as its bytes were made.
// The best of those over the second half of a second is the rate measured,
// as a late wake-up of this thread can only lower one of them.
TEST(PacedHostCards, KeepTheirRateWithinOnePercentOverASecond) {
    simcard::HostCards cards({0}, simcard::paced);
    HANDLE h = sim_open_card(0);
    const Clock::time_point before_start = Clock::now();
    start_counter(h, 1000);
    std::vector<uint8_t> chunk(SIM_CHUNK_BYTES);
    uint64_t samples = 0;
    double rate = 0;
    for (double elapsed = 0; elapsed < 1.0;) {
        ASSERT_TRUE(read(h, chunk).result);
        elapsed = std::chrono::duration<double>(Clock::now() - before_start).count();
        ASSERT_EQ(samples % 65536, first_sample(chunk));
        samples += (SIM_CHUNK_BYTES / SIM_SAMPLE_SIZE);
        if (elapsed >= 0.5)
            rate = std::max(rate, samples / elapsed);
    }
    EXPECT_NEAR(1e6, rate, 1e4);
    sim_journal journal;
    DWORD returned = 0;
    ASSERT_TRUE(sim_read_journal(h, &journal, &returned));
    EXPECT_EQ(0u, journal.dropped);
    CloseHandle(h);
}

TEST(PacedHostCards, ReadWaitsUntilItsSamplesAreMade) {
    simcard::HostCards cards({0}, simcard::paced);
    HANDLE h = sim_open_card(0);
    const Clock::time_point before_start = Clock::now();
    start_counter(h, 1);
    std::vector<uint8_t> hundred(200);
    ASSERT_TRUE(read(h, hundred).result);
    const Clock::duration waited = Clock::now() - before_start;
    EXPECT_GE(waited, milliseconds(100)) << "100 samples at 1000 samples/s";
    EXPECT_LT(waited, milliseconds(2100));
    EXPECT_EQ(99u, static_cast<uint32_t>(hundred[198] | hundred[199] << 8));
    CloseHandle(h);
}

// A read waiting half a minute for its bytes leaves its card and the
// others to other requests; a stop does not end it, and it takes the bytes
// of the card's next stream.
TEST(PacedHostCards, WaitingReadHoldsNoCardAndOutlivesAStop) {
    simcard::HostCards cards({0, 1}, simcard::paced);
    HANDLE reader = sim_open_card(0), controller = sim_open_card(0), other = sim_open_card(1);
    start_counter(reader, 1);
    std::vector<uint8_t> chunk(SIM_CHUNK_BYTES);
    std::future<Call> waited = std::async(std::launch::async, [&] { return read(reader, chunk); });
    std::this_thread::sleep_for(milliseconds(100));

    const Clock::time_point asked = Clock::now();
    sim_journal journal;
    DWORD returned = 0;
    EXPECT_TRUE(sim_read_journal(controller, &journal, &returned));
    EXPECT_TRUE(command(other, SIM_COMMAND_START).result);
    EXPECT_TRUE(command(other, SIM_COMMAND_STOP).result);
    EXPECT_LT(Clock::now() - asked, milliseconds(2000));

    EXPECT_TRUE(command(controller, SIM_COMMAND_STOP).result);
    EXPECT_EQ(std::future_status::timeout, waited.wait_for(milliseconds(500))) << "the stop ended the waiting read";
    std::vector<uint8_t> next(2);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_READY), read(controller, next).error) << "the next read fails";

    // The chunk takes a third of a second at the new rate: the preamble
    // goes to the controller's read long before.
    start_counter(controller, 100);
    ASSERT_EQ(std::future_status::ready, waited.wait_for(milliseconds(10000)));
    EXPECT_TRUE(waited.get().result);
    EXPECT_EQ(0u, first_sample(chunk)) << "the new stream's first sample";
    EXPECT_EQ(32511u, static_cast<uint32_t>(chunk[SIM_CHUNK_BYTES - 2] | chunk[SIM_CHUNK_BYTES - 1] << 8));
    EXPECT_TRUE(command(controller, SIM_COMMAND_STOP).result);
    for (HANDLE h : {reader, controller, other})
        CloseHandle(h);
}

} // namespace
