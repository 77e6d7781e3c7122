#include "host_cards.h"

#include "sim_device.h"
#include "vxr_requests.h"

#include <winapi_standin/device_table.h>

#include <mutex>
#include <stdexcept>

namespace simcard {

std::string card_name(unsigned card)
{
    if (card >= VXR_CARD_COUNT)
        throw std::out_of_range("no card number " + std::to_string(card));
    std::string name = VXR_DEVICE_NAME_TEMPLATE;
    name[VXR_DEVICE_NAME_DIGIT_INDEX] = static_cast<char>('0' + card);
    return name;
}

namespace {

// The Windows error a failed request leaves, as the driver's completion
// status becomes under Windows.
DWORD win32_error(sim_status status)
{
    switch (status) {
    case SIM_OK:
        return ERROR_SUCCESS;
    case SIM_ERR_UNKNOWN_REQUEST:
        return ERROR_INVALID_FUNCTION;
    case SIM_ERR_NOT_STREAMING:
        return ERROR_NOT_READY;
    case SIM_ERR_INJECTED:
        return ERROR_GEN_FAILURE;
    case SIM_ERR_BAD_BUFFER:
    case SIM_ERR_BAD_PIPE:
    case SIM_ERR_BAD_COMMAND:
        break;
    }
    return ERROR_INVALID_PARAMETER;
}

} // namespace

class HostCards::Card : public winapi_standin::Device {
public:
    explicit Card(std::string name) : name_(std::move(name))
    {
        sim_device_reset(&device_);
        winapi_standin::register_device(name_, *this);
    }
    ~Card() override { winapi_standin::unregister_device(name_); }

    winapi_standin::ControlReply control(const winapi_standin::ControlRequest &request) override
    {
        const sim_request forwarded{request.code, request.in, request.in_size, request.out, request.out_size};
        sim_result result;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            result = sim_device_request(&device_, &forwarded);
        }
        if (result.status != SIM_OK)
            return {FALSE, 0, win32_error(result.status)};
        return {TRUE, result.reported, ERROR_SUCCESS};
    }

private:
    std::string name_;
    std::mutex mutex_;
    sim_device device_;
};

HostCards::HostCards(std::initializer_list<unsigned> cards)
{
    for (unsigned card : cards)
        cards_.push_back(std::make_unique<Card>(card_name(card)));
}

HostCards::~HostCards() = default;

} // namespace simcard
