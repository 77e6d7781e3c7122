#include "raw_requests.h"

#include "channel/vxr_requests.h"

#include <stddef.h>

static BOOL pipe_request(HANDLE device, DWORD code, DWORD pipe, void *buffer, DWORD length, DWORD *bytes)
{
    return DeviceIoControl(device, code, &pipe, sizeof pipe, buffer, length, bytes, NULL);
}

HANDLE raw_open(unsigned card)
{
    char name[] = VXR_DEVICE_NAME_TEMPLATE;
    name[VXR_DEVICE_NAME_DIGIT_INDEX] = (char)('0' + card);
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
}

BOOL raw_configure(HANDLE device, uint8_t *block)
{
    DWORD bytes;
    return pipe_request(device, VXR_IOCTL_PIPE_WRITE, VXR_PIPE_COMMAND, block, VXR_COMMAND_BLOCK_SIZE, &bytes);
}

BOOL raw_start(HANDLE device)
{
    uint8_t buffer[VXR_START_READ_SIZE] = {VXR_COMMAND_START};
    DWORD bytes;
    pipe_request(device, VXR_IOCTL_PIPE_WRITE, VXR_PIPE_COMMAND, buffer, VXR_COMMAND_BLOCK_SIZE, &bytes);
    pipe_request(device, VXR_IOCTL_PIPE_READ, VXR_PIPE_DATA, buffer, sizeof buffer, &bytes);
    return pipe_request(device, VXR_IOCTL_PIPE_READ, VXR_PIPE_DATA, buffer, sizeof buffer, &bytes);
}

BOOL raw_stop(HANDLE device)
{
    uint8_t block[VXR_COMMAND_BLOCK_SIZE] = {VXR_COMMAND_STOP};
    DWORD bytes;
    return pipe_request(device, VXR_IOCTL_PIPE_WRITE, VXR_PIPE_COMMAND, block, sizeof block, &bytes);
}

BOOL raw_read(HANDLE device, uint8_t *buffer, uint32_t total)
{
    uint32_t arrived = 0;
    BOOL result;
    do {
        DWORD asked = total - arrived < VXR_CHUNK_BYTES ? total - arrived : VXR_CHUNK_BYTES;
        DWORD bytes = 0;
        result = pipe_request(device, VXR_IOCTL_PIPE_READ, VXR_PIPE_DATA, buffer + arrived, asked, &bytes);
        arrived += bytes;
    } while (result && arrived < total);
    return result;
}
