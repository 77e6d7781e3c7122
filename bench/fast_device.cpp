#include "fast_device.h"

#include "host_cards.h"

namespace corvane::bench {

FastDevice::FastDevice(unsigned card) : name_(simcard::card_name(card)) { hostio::register_device(name_, *this); }

FastDevice::~FastDevice() { hostio::unregister_device(name_); }

hostio::ControlReply FastDevice::control(const hostio::ControlRequest &request) {
    return {TRUE, request.out_size, ERROR_SUCCESS};
}

} // namespace corvane::bench
