#include "fast_device.h"

#include "channel/vxr_requests.h"

namespace corvane::bench {

FastDevice::FastDevice(unsigned card) : name_(VXR_DEVICE_NAME_TEMPLATE) {
    name_[VXR_DEVICE_NAME_DIGIT_INDEX] = static_cast<char>('0' + card);
    hostio::register_device(name_, *this);
}

FastDevice::~FastDevice() { hostio::unregister_device(name_); }

hostio::ControlReply FastDevice::control(const hostio::ControlRequest &request) {
    return {TRUE, request.out_size, ERROR_SUCCESS};
}

} // namespace corvane::bench
