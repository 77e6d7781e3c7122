#include <corvane.h>

#include "channel/channel.h"
#include "channel/vxr_requests.h"

#include <cstdint>

namespace {

constexpr int32_t highest_mode = 4;
constexpr int32_t highest_option = 3;
constexpr int32_t highest_rate = 1000000;

int32_t send_command(const uint8_t (&block)[VXR_COMMAND_BLOCK_SIZE], int32_t device) {
    return corvane::channel::pipe_write(device, VXR_PIPE_COMMAND, block, VXR_COMMAND_BLOCK_SIZE);
}

} // namespace

int32_t VXR_CALL VXR_Configure(int32_t mode, int32_t rate, int32_t option, int32_t device) {
    mode = (mode >= 0 && mode <= highest_mode) ? mode : 0;
    option = (option >= 0 && option <= highest_option) ? option : 0;
    // A negative rate is raised to 0: its quotient would otherwise borrow
    // from the mode's bits in byte 1.
    rate = rate > highest_rate ? highest_rate : (rate < 0 ? 0 : rate);
    const int32_t thousands = rate / 1000;

    uint8_t block[VXR_COMMAND_BLOCK_SIZE] = {0};
    block[0] = VXR_COMMAND_CONFIGURE;
    block[1] = static_cast<uint8_t>(16 * mode + thousands / 256);
    block[2] = static_cast<uint8_t>(thousands);
    block[3] = static_cast<uint8_t>(option);
    return send_command(block, device);
}

int32_t VXR_CALL VXR_Stop(int32_t device) {
    // Not const: the block travels as the output buffer of a direct-I/O
    // request, and a system may insist that such a buffer be writable.
    uint8_t block[VXR_COMMAND_BLOCK_SIZE] = {VXR_COMMAND_STOP};
    return send_command(block, device);
}

int32_t VXR_CALL VXR_Start(int32_t device) {
    // One buffer holds the start command and then takes both reads of the
    // preamble, which is dropped with it.
    uint8_t buffer[VXR_START_READ_SIZE] = {VXR_COMMAND_START};
    uint32_t ignored = 0;
    const int32_t written = corvane::channel::pipe_write(device, VXR_PIPE_COMMAND, buffer, VXR_COMMAND_BLOCK_SIZE);
    const int32_t first = corvane::channel::pipe_read(device, VXR_PIPE_DATA, buffer, sizeof buffer, &ignored);
    const int32_t second = corvane::channel::pipe_read(device, VXR_PIPE_DATA, buffer, sizeof buffer, &ignored);
    return (written != 0 && first != 0) ? second : 0;
}
