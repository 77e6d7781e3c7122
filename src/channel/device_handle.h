// The device handle crosses the interface as a signed 32-bit value. Kernel
// handles fit in 32 bits on 64-bit Windows too; sign extension keeps -1 equal
// to INVALID_HANDLE_VALUE in both directions.
#pragma once

#include <windows.h>

#include <cstdint>

namespace corvane::channel {

inline HANDLE handle_from_device(int32_t device) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(device)); }

inline int32_t device_from_handle(HANDLE handle) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle)); }

} // namespace corvane::channel
