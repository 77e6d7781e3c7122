#include "recording_device.h"

#include <cstring>

namespace corvane::test {

uint8_t stream_byte(uint64_t position) { return static_cast<uint8_t>((position * 2654435761u) >> 13); }

RecordingDevice::RecordingDevice(std::string name) : name_(std::move(name)) {
    winapi_standin::register_device(name_, *this);
}

RecordingDevice::~RecordingDevice() { winapi_standin::unregister_device(name_); }

DWORD RecordingDevice::open(const winapi_standin::OpenRequest &) { return open_error; }

BOOL RecordingDevice::close(HANDLE) { return close_result; }

winapi_standin::ControlReply RecordingDevice::control(const winapi_standin::ControlRequest &request) {
    RecordedRequest recorded{request.handle, request.code, {}, request.out, request.out_size, {}};
    const auto *in = static_cast<const uint8_t *>(request.in);
    recorded.input.assign(in, in + request.in_size);
    if (writes_data && request.out != nullptr) {
        const auto *out = static_cast<const uint8_t *>(request.out);
        recorded.out_bytes.assign(out, out + request.out_size);
    }
    requests.push_back(std::move(recorded));

    Reply reply;
    if (!script.empty()) {
        reply = script.front();
        script.pop_front();
    }
    const DWORD delivered = reply.result != FALSE ? reply.delivered.value_or(request.out_size) : 0;
    if (writes_data) {
        auto *out = static_cast<uint8_t *>(request.out);
        for (DWORD i = 0; i < delivered && i < request.out_size; ++i) {
            out[i] = stream_byte(stream_position_ + i);
        }
    }
    stream_position_ += delivered;
    return {reply.result, reply.reported.value_or(delivered), ERROR_GEN_FAILURE};
}

} // namespace corvane::test
