// VXR_Configure over any mode, rate and option, with any result from the
// driver: exactly one command block goes out, it is well formed, it is the
// block of the normalised inputs, and the driver's result comes back as is.
#include "fuzz_check.h"
#include "recording_device.h"

#include <corvane.h>
#include "channel/vxr_requests.h"

#include <cstdint>
#include <cstring>

namespace {

int32_t word_at(const uint8_t *data, size_t size, size_t index) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && 4 * index + i < size; ++i) {
        bytes[i] = data[4 * index + i];
    }
    int32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

int32_t within_or_zero(int32_t value, int32_t highest) { return value >= 0 && value <= highest ? value : 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static corvane::test::RecordingDevice card("\\\\.\\VXR2417qq-0");
    static const int32_t device = VXR_OpenDevice(0);
    FUZZ_CHECK(device != -1, "open gave %d", device);

    const int32_t mode = word_at(data, size, 0);
    const int32_t rate = word_at(data, size, 1);
    const int32_t option = word_at(data, size, 2);
    const int32_t driver_result = word_at(data, size, 3);

    card.requests.clear();
    card.script.assign(1, corvane::test::Reply(driver_result));
    const int32_t result = VXR_Configure(mode, rate, option, device);

    FUZZ_CHECK(result == driver_result, "result %d, driver gave %d", result, driver_result);
    FUZZ_CHECK(card.requests.size() == 1, "%zu requests", card.requests.size());
    const corvane::test::RecordedRequest &request = card.requests.front();
    FUZZ_CHECK(request.code == VXR_IOCTL_PIPE_WRITE, "code 0x%x", static_cast<unsigned>(request.code));
    const uint8_t command_pipe[VXR_PIPE_SELECTOR_SIZE] = {0, 0, 0, 0};
    FUZZ_CHECK(request.input.size() == sizeof command_pipe &&
                   std::memcmp(request.input.data(), command_pipe, sizeof command_pipe) == 0,
               "pipe selector of %zu bytes", request.input.size());
    FUZZ_CHECK(request.out_bytes.size() == VXR_COMMAND_BLOCK_SIZE, "block of %zu bytes", request.out_bytes.size());

    const uint8_t *block = request.out_bytes.data();
    const unsigned sent_mode = block[1] >> 4;
    const unsigned sent_thousands = ((block[1] & 0xFu) << 8) | block[2];
    FUZZ_CHECK(block[0] == VXR_COMMAND_CONFIGURE, "byte 0 is %u", block[0]);
    FUZZ_CHECK(sent_mode <= 4, "mode %u", sent_mode);
    FUZZ_CHECK(sent_thousands <= 1000, "rate %u thousand", sent_thousands);
    FUZZ_CHECK(block[3] <= 3, "option %u", block[3]);
    for (unsigned i = 4; i < VXR_COMMAND_BLOCK_SIZE; ++i) {
        FUZZ_CHECK(block[i] == 0, "byte %u is %u", i, block[i]);
    }

    const int32_t clamped_rate = rate < 0 ? 0 : (rate > 1000000 ? 1000000 : rate);
    const unsigned expected_mode = static_cast<unsigned>(within_or_zero(mode, 4));
    const unsigned expected_thousands = static_cast<unsigned>(clamped_rate / 1000);
    const unsigned expected_option = static_cast<unsigned>(within_or_zero(option, 3));
    FUZZ_CHECK(sent_mode == expected_mode && sent_thousands == expected_thousands && block[3] == expected_option,
               "(%d, %d, %d) sent as mode %u, %u thousand, option %u", mode, rate, option, sent_mode, sent_thousands,
               block[3]);
    return 0;
}
