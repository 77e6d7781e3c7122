#include "raw_requests.h"

#include "sim_protocol.h"

#include <stddef.h>

static BOOL pipe_request(HANDLE device, DWORD code, DWORD pipe, void *buffer, DWORD length, DWORD *bytes) {
    return DeviceIoControl(device, code, &pipe, sizeof pipe, buffer, length, bytes, NULL);
}

HANDLE raw_open(unsigned card) {
    char name[SIM_DEVICE_NAME_CAPACITY];
    sim_device_name(SIM_PROGRAM_NAME_PREFIX, card, name);
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
}

BOOL raw_configure(HANDLE device, uint8_t *block) {
    DWORD bytes;
    return pipe_request(device, SIM_REQUEST_PIPE_WRITE, SIM_PIPE_COMMAND, block, SIM_COMMAND_BLOCK_SIZE, &bytes);
}

BOOL raw_start(HANDLE device) {
    uint8_t buffer[SIM_PREAMBLE_SIZE / 2u] = {SIM_COMMAND_START};
    DWORD bytes;
    pipe_request(device, SIM_REQUEST_PIPE_WRITE, SIM_PIPE_COMMAND, buffer, SIM_COMMAND_BLOCK_SIZE, &bytes);
    pipe_request(device, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, buffer, sizeof buffer, &bytes);
    return pipe_request(device, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, buffer, sizeof buffer, &bytes);
}

BOOL raw_stop(HANDLE device) {
    uint8_t block[SIM_COMMAND_BLOCK_SIZE] = {SIM_COMMAND_STOP};
    DWORD bytes;
    return pipe_request(device, SIM_REQUEST_PIPE_WRITE, SIM_PIPE_COMMAND, block, sizeof block, &bytes);
}

BOOL raw_read(HANDLE device, uint8_t *buffer, uint32_t total) {
    uint32_t arrived = 0;
    BOOL result;
    do {
        DWORD asked = total - arrived < SIM_CHUNK_BYTES ? total - arrived : SIM_CHUNK_BYTES;
        DWORD bytes = 0;
        result = pipe_request(device, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, buffer + arrived, asked, &bytes);
        arrived += bytes;
    } while (result && arrived < total);
    return result;
}
