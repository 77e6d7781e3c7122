// The cheapest device the host stand-in can route to: every request
// succeeds in full without touching memory or the heap, so what is measured
// is the request path alone.
#pragma once

#include <winapi_standin/device_table.h>

#include <string>

namespace corvane::bench {

class FastDevice : public winapi_standin::Device {
  public:
    explicit FastDevice(unsigned card);
    ~FastDevice() override;
    FastDevice(const FastDevice &) = delete;
    FastDevice &operator=(const FastDevice &) = delete;

    winapi_standin::ControlReply control(const winapi_standin::ControlRequest &request) override;

  private:
    std::string name_;
};

} // namespace corvane::bench
