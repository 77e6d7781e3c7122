#include "fast_device.h"

#include "host_cards.h"

namespace corvane::bench {

FastDevice::FastDevice(unsigned card) : name_(simcard::card_name(card)) {
    winapi_standin::register_device(name_, *this);
}

FastDevice::~FastDevice() { winapi_standin::unregister_device(name_); }

winapi_standin::ControlReply FastDevice::control(const winapi_standin::ControlRequest &request) {
    return {TRUE, request.out_size, ERROR_SUCCESS};
}

} // namespace corvane::bench
