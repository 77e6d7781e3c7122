// The request channel to the card's driver: the only code that touches the
// operating system's device I/O. Results are the platform's success values,
// unchanged: nonzero when the request completed, zero when it failed.
#pragma once

#include <cstdint>

namespace corvane::channel {

// A device handle, or -1 when the device object cannot be opened.
int32_t open_device(const char *name);
int32_t close_device(int32_t device);

int32_t pipe_write(int32_t device, uint32_t pipe, const void *data, uint32_t length);
// *bytes_read receives the count the driver reports for the request.
int32_t pipe_read(int32_t device, uint32_t pipe, void *destination, uint32_t capacity, uint32_t *bytes_read);

} // namespace corvane::channel
