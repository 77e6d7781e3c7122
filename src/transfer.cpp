#include <corvane.h>

#include "channel/channel.h"
#include "channel/vxr_requests.h"

#include <algorithm>
#include <cstdint>

// Each request continues right after the bytes that have arrived, so a short
// read is completed by the next request instead of leaving a gap. A request
// that makes no progress, or reports more than it was asked for, ends the
// transfer as a failure.
int32_t VXR_CALL VXR_DataIn(void *buffer, int32_t sampleCount, int32_t device) {
    int32_t result = 0;
    if (sampleCount >= 0) {
        uint8_t *const destination = static_cast<uint8_t *>(buffer);
        const uint32_t total = VXR_SAMPLE_SIZE * static_cast<uint32_t>(sampleCount);
        uint32_t arrived = 0;
        do {
            const uint32_t asked = std::min<uint32_t>(VXR_CHUNK_BYTES, total - arrived);
            uint32_t delivered = 0;
            result = corvane::channel::pipe_read(device, VXR_PIPE_DATA, destination + arrived, asked, &delivered);
            if (result != 0 && (delivered > asked || (delivered == 0 && asked != 0))) {
                result = 0;
            }
            arrived += delivered;
        } while (result != 0 && arrived < total);
    }
    return result;
}
