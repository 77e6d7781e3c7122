// The cheapest device the host stand-in can route to: every request
// succeeds in full without touching memory or the heap, so what is measured
// is the request path alone.
#pragma once

#include <hostio/registry.h>

#include <string>

namespace corvane::bench {

class FastDevice : public hostio::Device {
public:
    explicit FastDevice(unsigned card);
    ~FastDevice() override;
    FastDevice(const FastDevice &) = delete;
    FastDevice &operator=(const FastDevice &) = delete;

    hostio::ControlReply control(const hostio::ControlRequest &request) override;

private:
    std::string name_;
};

} // namespace corvane::bench
