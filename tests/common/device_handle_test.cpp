#include "channel/device_handle.h"

#include <gtest/gtest.h>

namespace corvane::channel {
namespace {

TEST(DeviceHandle, MinusOneIsTheInvalidHandleBothWays) {
    EXPECT_EQ(handle_from_device(-1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device_from_handle(INVALID_HANDLE_VALUE), -1);
}

TEST(DeviceHandle, ValuesRoundTripBySignExtension) {
    for (int32_t device : {0x4, 0x100, 0x7FFFFFFC, -2, INT32_MIN}) {
        const HANDLE handle = handle_from_device(device);
        EXPECT_EQ(reinterpret_cast<intptr_t>(handle), static_cast<intptr_t>(device)) << device;
        EXPECT_EQ(device_from_handle(handle), device) << device;
    }
}

#ifdef _WIN32
TEST(DeviceHandle, RealHandleRoundTrips) {
    HANDLE handle = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(handle_from_device(device_from_handle(handle)), handle);
    EXPECT_NE(CloseHandle(handle_from_device(device_from_handle(handle))), 0);
}
#endif

} // namespace
} // namespace corvane::channel
