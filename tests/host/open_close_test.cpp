#include "recording_device.h"

#include <corvane.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace corvane::test {
namespace {

constexpr DWORD sentinel_error = 0xC0DE;

class OpenClose : public ::testing::Test {
  protected:
    void SetUp() override {
        winapi_standin::clear_call_log();
        SetLastError(sentinel_error);
    }
};

class RefusedNumber : public OpenClose, public ::testing::WithParamInterface<int32_t> {};

TEST_P(RefusedNumber, GivesMinusOneWithoutAnyPlatformCall) {
    EXPECT_EQ(VXR_OpenDevice(GetParam()), -1);
    EXPECT_TRUE(winapi_standin::call_log().opens.empty());
    EXPECT_EQ(GetLastError(), sentinel_error);
}

INSTANTIATE_TEST_SUITE_P(OutsideZeroToNine, RefusedNumber, ::testing::Values(-1, 10, 11, INT_MAX, INT_MIN));

struct NamedCard {
    int32_t number;
    const char *device_name;
};

void PrintTo(const NamedCard &c, std::ostream *os) { *os << "card " << c.number; }

class CardName : public OpenClose, public ::testing::WithParamInterface<NamedCard> {};

TEST_P(CardName, OpensTheTemplateNameWithTheCardDigitAndTheChannelArguments) {
    RecordingDevice card(GetParam().device_name);
    const int32_t device = VXR_OpenDevice(GetParam().number);
    ASSERT_NE(device, -1);

    const winapi_standin::CallLog log = winapi_standin::call_log();
    ASSERT_EQ(log.opens.size(), 1u);
    const winapi_standin::OpenRequest &open = log.opens[0];
    EXPECT_EQ(open.name, std::string(GetParam().device_name));
    EXPECT_EQ(open.name.size(), 15u);
    EXPECT_EQ(open.access, GENERIC_WRITE);
    EXPECT_EQ(open.share, FILE_SHARE_WRITE);
    EXPECT_EQ(open.security, nullptr);
    EXPECT_EQ(open.disposition, OPEN_EXISTING);
    EXPECT_EQ(open.flags, 0u);
    EXPECT_EQ(open.template_file, nullptr);
    EXPECT_NE(VXR_CloseDevice(device), 0);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardName,
                         ::testing::Values(NamedCard{0, "\\\\.\\VXR2417qq-0"}, NamedCard{5, "\\\\.\\VXR2417qq-5"},
                                           NamedCard{9, "\\\\.\\VXR2417qq-9"}));

TEST_F(OpenClose, AbsentCardGivesMinusOneAndKeepsThePlatformsError) {
    EXPECT_EQ(VXR_OpenDevice(3), -1);
    EXPECT_EQ(winapi_standin::call_log().opens.size(), 1u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    RecordingDevice refusing("\\\\.\\VXR2417qq-3");
    refusing.open_error = ERROR_ACCESS_DENIED;
    EXPECT_EQ(VXR_OpenDevice(3), -1);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(OpenClose, TwoOpensMakeTwoPlatformOpensWithTheirOwnHandles) {
    RecordingDevice card("\\\\.\\VXR2417qq-1");
    const int32_t first = VXR_OpenDevice(1);
    const int32_t second = VXR_OpenDevice(1);
    EXPECT_NE(first, -1);
    EXPECT_NE(second, -1);
    EXPECT_NE(first, second);
    EXPECT_EQ(winapi_standin::call_log().opens.size(), 2u);

    // Each handle reaches the card as the value the platform gave.
    VXR_Stop(first);
    VXR_Stop(second);
    ASSERT_EQ(card.requests.size(), 2u);
    EXPECT_EQ(card.requests[0].handle, reinterpret_cast<HANDLE>(static_cast<intptr_t>(first)));
    EXPECT_EQ(card.requests[1].handle, reinterpret_cast<HANDLE>(static_cast<intptr_t>(second)));
    VXR_CloseDevice(first);
    VXR_CloseDevice(second);
}

TEST_F(OpenClose, ClosePassesTheValueUnchangedAndReturnsThePlatformsResult) {
    RecordingDevice card("\\\\.\\VXR2417qq-2");
    card.close_result = 7;
    const int32_t device = VXR_OpenDevice(2);
    ASSERT_NE(device, -1);

    EXPECT_EQ(VXR_CloseDevice(device), 7);
    EXPECT_EQ(VXR_CloseDevice(device), 0) << "a closed handle is dead";
    EXPECT_EQ(VXR_CloseDevice(-1), 1) << "the current process's pseudo-handle, which closes as on Windows";

    const winapi_standin::CallLog log = winapi_standin::call_log();
    ASSERT_EQ(log.closes.size(), 3u);
    EXPECT_EQ(log.closes[0], reinterpret_cast<HANDLE>(static_cast<intptr_t>(device)));
    EXPECT_EQ(log.closes[1], log.closes[0]);
    EXPECT_EQ(log.closes[2], INVALID_HANDLE_VALUE);
}

} // namespace
} // namespace corvane::test
