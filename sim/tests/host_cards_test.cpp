#include "host_cards.h"
#include "sim_card.h"
#include "sim_client.h"
#include "sim_protocol.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Call {
    BOOL result;
    DWORD bytes;
    DWORD error;
};

Call control(HANDLE h, DWORD code, uint32_t pipe, void *out, DWORD out_size)
{
    Call call{2, 0xEEEE, 0xEEEE};
    SetLastError(0xEEEE);
    call.result = DeviceIoControl(h, code, &pipe, sizeof pipe, out, out_size, &call.bytes, nullptr);
    call.error = GetLastError();
    return call;
}

Call command(HANDLE h, uint8_t code)
{
    std::array<uint8_t, SIM_COMMAND_BLOCK_SIZE> block{code};
    return control(h, SIM_REQUEST_PIPE_WRITE, SIM_PIPE_COMMAND, block.data(), SIM_COMMAND_BLOCK_SIZE);
}

TEST(HostCards, CardNamesAreTheStemAndOneDigit)
{
    EXPECT_EQ("\\\\.\\VXR2417qq-0", simcard::card_name(0));
    EXPECT_EQ("\\\\.\\VXR2417qq-9", simcard::card_name(9));
    EXPECT_THROW(simcard::card_name(10), std::out_of_range);
}

TEST(HostCards, OpensReachTheCardWithTheirShareMode)
{
    simcard::HostCards cards({3});
    HANDLE h = CreateFileA(simcard::card_name(3).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    sim_opens opens{};
    ASSERT_TRUE(sim_read_opens(h, &opens));
    EXPECT_EQ(1u, opens.total);
    EXPECT_EQ(static_cast<uint32_t>(FILE_SHARE_READ), opens.share);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(HostCards, OnlyTheCardsGivenOpen)
{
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

TEST(HostCards, HandlesOfOneCardShareItAndCardsAreIndependent)
{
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

class HostCardErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(HostCardErrors, FailedRequestsReportTheirWindowsError)
{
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
                    ErrorCase{"not_streaming", SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, ERROR_NOT_READY}),
    [](const testing::TestParamInfo<ErrorCase> &info) { return info.param.name; });

TEST(HostCards, InjectedFailureIsAGeneralFailure)
{
    simcard::HostCards cards;
    HANDLE h = sim_open_card(0);
    const sim_fault fail{SIM_FAULT_FAIL, 0};
    ASSERT_TRUE(sim_set_faults(h, &fail, 1));
    const Call call = command(h, SIM_COMMAND_START);
    EXPECT_FALSE(call.result);
    EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE), call.error);
    CloseHandle(h);
}

// Threads sharing one handle each see whole requests: every sample of the
// stream arrives exactly once.
TEST(HostCards, ThreadsSharingAHandleSplitTheStream)
{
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
