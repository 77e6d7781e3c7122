#include "channel/channel.h"

#include "channel/device_handle.h"
#include "channel/vxr_requests.h"

namespace corvane::channel {
namespace {

int32_t pipe_request(int32_t device, DWORD code, uint32_t pipe, void *buffer, uint32_t length, uint32_t *bytes) {
    unsigned char selector[VXR_PIPE_SELECTOR_SIZE] = {
        static_cast<unsigned char>(pipe),
        static_cast<unsigned char>(pipe >> 8),
        static_cast<unsigned char>(pipe >> 16),
        static_cast<unsigned char>(pipe >> 24),
    };
    DWORD returned = 0;
    BOOL result = DeviceIoControl(handle_from_device(device), code, selector, sizeof selector, buffer, length,
                                  &returned, nullptr);
    *bytes = returned;
    return result;
}

} // namespace

int32_t open_device(const char *name) {
    return device_from_handle(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
}

int32_t close_device(int32_t device) { return CloseHandle(handle_from_device(device)); }

int32_t pipe_write(int32_t device, uint32_t pipe, const void *data, uint32_t length) {
    uint32_t ignored = 0;
    // The bytes to send travel as the output buffer of an input-direct
    // request: the driver reads them, it never writes there.
    return pipe_request(device, VXR_IOCTL_PIPE_WRITE, pipe, const_cast<void *>(data), length, &ignored);
}

int32_t pipe_read(int32_t device, uint32_t pipe, void *destination, uint32_t capacity, uint32_t *bytes_read) {
    return pipe_request(device, VXR_IOCTL_PIPE_READ, pipe, destination, capacity, bytes_read);
}

} // namespace corvane::channel
