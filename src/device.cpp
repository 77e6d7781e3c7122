#include <corvane.h>

#include "channel/channel.h"
#include "channel/vxr_requests.h"

#include <cstring>

int32_t VXR_CALL VXR_OpenDevice(int32_t deviceIndex) {
    int32_t device = -1;
    if (deviceIndex >= 0 && deviceIndex < VXR_CARD_COUNT) {
        char name[64] = {0};
        std::memcpy(name, VXR_DEVICE_NAME_TEMPLATE, sizeof VXR_DEVICE_NAME_TEMPLATE);
        name[VXR_DEVICE_NAME_DIGIT_INDEX] = static_cast<char>('0' + deviceIndex);
        device = corvane::channel::open_device(name);
    }
    return device;
}

int32_t VXR_CALL VXR_CloseDevice(int32_t device) { return corvane::channel::close_device(device); }
