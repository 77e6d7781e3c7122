#include "host_cards.h"

#include "sim_device.h"
#include "sim_protocol.h"

#include <winapi_standin/device_table.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace simcard {

std::string card_name(unsigned card) {
    if (card >= SIM_CARD_COUNT)
        throw std::out_of_range("no card number " + std::to_string(card));
    char name[SIM_DEVICE_NAME_CAPACITY];
    sim_device_name(SIM_PROGRAM_NAME_PREFIX, card, name);
    return name;
}

namespace {

// The Windows error a failed request leaves, as the driver's completion
// status becomes under Windows.
DWORD win32_error(sim_status status) {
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
    case SIM_PENDING:
        break;
    }
    return ERROR_INVALID_PARAMETER;
}

using Clock = std::chrono::steady_clock;

uint64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

class HostCards::Card : public winapi_standin::Device {
  public:
    Card(std::string name, const sim_pacing &pacing, uint32_t seed) : name_(std::move(name)) {
        if (sim_device_power_on(&device_, &pacing, seed) != SIM_OK)
            throw std::invalid_argument("the card rejects its pacing");
        winapi_standin::register_device(name_, *this);
    }
    ~Card() override { winapi_standin::unregister_device(name_); }

    DWORD open(const winapi_standin::OpenRequest &request) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sim_device_opened(&device_, request.share);
        return ERROR_SUCCESS;
    }

    winapi_standin::ControlReply control(const winapi_standin::ControlRequest &request) override {
        const sim_request forwarded{request.code, request.in, request.in_size, request.out, request.out_size};
        sim_wait wait{};
        sim_result result;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while ((result = sim_device_request(&device_, &forwarded, now_ns(), &wait)).status == SIM_PENDING) {
                if (result.ready_ns == SIM_NEVER)
                    changed_.wait(lock);
                else
                    changed_.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(result.ready_ns)));
            }
        }
        // A stop, a reset or a new pacing ends or moves the waits of others.
        changed_.notify_all();
        if (result.status != SIM_OK)
            return {FALSE, 0, win32_error(result.status)};
        return {TRUE, result.reported, ERROR_SUCCESS};
    }

  private:
    std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    sim_device device_{};
};

HostCards::HostCards(std::initializer_list<unsigned> cards, const sim_pacing &pacing, uint32_t seed) {
    for (unsigned card : cards)
        cards_.push_back(std::make_unique<Card>(card_name(card), pacing, seed));
}

HostCards::~HostCards() = default;

} // namespace simcard
