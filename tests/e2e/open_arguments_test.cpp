// What a driver under Wine does not see of an open, read from the handle
// the library returns: the access it was granted, and the last error the
// open left (an open of an existing object only leaves none).
#include "simulated_card.h"

#include <winternl.h>

namespace corvane::e2e {
namespace {

ACCESS_MASK granted_access(HANDLE handle) {
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    ULONG length = 0;
    EXPECT_EQ(NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, &length), 0);
    return info.GrantedAccess;
}

TEST_F(SimulatedCard, OpenIsForWritingOnlyAndOfTheExistingObject) {
    SetLastError(0xC0DE);
    const int32_t opened = VXR_OpenDevice(1);
    const DWORD error = GetLastError();
    ASSERT_NE(opened, -1);
    // GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING, written out.
    SetLastError(0xC0DE);
    const HANDLE reference = CreateFileA("\\\\.\\VXR2417qq-1", 0x40000000, 0x2, nullptr, 3, 0, nullptr);
    const DWORD reference_error = GetLastError();
    ASSERT_NE(reference, INVALID_HANDLE_VALUE);

    const HANDLE library_handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(opened));
    EXPECT_EQ(granted_access(library_handle), granted_access(reference));
    EXPECT_EQ(error, reference_error);
    CloseHandle(reference);
    VXR_CloseDevice(opened);
}

} // namespace
} // namespace corvane::e2e
