// Makes one library call many times on a device that does nothing, so that
// callgrind can count the library's own instructions per request. Prints the
// number of requests that reached the platform.
// Usage: request_cost configure|start|stop|datain <calls> [samples]
#include "fast_device.h"

#include <corvane.h>
#include "sim_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    const char *const function = argc >= 3 ? argv[1] : "";
    const long calls = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    const int32_t samples = argc >= 4 ? static_cast<int32_t>(std::strtol(argv[3], nullptr, 10)) : 0;
    const bool datain = std::strcmp(function, "datain") == 0;
    if (calls <= 0 || (datain && samples <= 0) ||
        (!datain && std::strcmp(function, "configure") != 0 && std::strcmp(function, "start") != 0 &&
         std::strcmp(function, "stop") != 0)) {
        std::fprintf(stderr, "usage: request_cost configure|start|stop|datain <calls> [samples]\n");
        return 2;
    }

    corvane::bench::FastDevice card(0);
    const int32_t device = VXR_OpenDevice(0);
    std::vector<uint8_t> buffer(SIM_SAMPLE_SIZE * static_cast<size_t>(samples));
    winapi_standin::clear_call_log();
    int32_t failures = 0;
    for (long call = 0; call < calls; ++call) {
        int32_t result = 0;
        if (datain) {
            result = VXR_DataIn(buffer.data(), samples, device);
        } else if (function[0] == 'c') {
            result = VXR_Configure(2, 488000, 3, device);
        } else if (function[2] == 'a') {
            result = VXR_Start(device);
        } else {
            result = VXR_Stop(device);
        }
        failures += result == 0;
    }
    const unsigned long requests = winapi_standin::call_log().controls;
    VXR_CloseDevice(device);
    if (failures != 0) {
        std::fprintf(stderr, "%d calls failed\n", failures);
        return 1;
    }
    std::printf("%lu\n", requests);
    return 0;
}
