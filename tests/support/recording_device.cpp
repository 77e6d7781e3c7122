#include "recording_device.h"

#include <algorithm>
#include <cstring>

namespace corvane::test {

uint8_t stream_byte(uint64_t position) { return static_cast<uint8_t>((position * 2654435761u) >> 13); }

namespace {

// The low bits of a control code name how its buffers travel; with input
// direct I/O the output buffer carries data to the device.
constexpr DWORD method_bits = 3;
constexpr DWORD method_in_direct = 1;

// The stream up to `end`, computed once, so that a delivery is one copy
// (fuzzing under a sanitizer spends its time here otherwise).
const uint8_t *stream_up_to(uint64_t end) {
    static std::vector<uint8_t> stream;
    for (uint64_t position = stream.size(); position < end; ++position) {
        stream.push_back(stream_byte(position));
    }
    return stream.data();
}

} // namespace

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
    if (writes_data && request.out != nullptr && (request.code & method_bits) == method_in_direct) {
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
    const DWORD written = std::min(delivered, request.out_size);
    if (writes_data && written != 0) {
        std::memcpy(request.out, stream_up_to(stream_position_ + written) + stream_position_, written);
    }
    stream_position_ += delivered;
    return {reply.result, reply.reported.value_or(delivered), ERROR_GEN_FAILURE};
}

} // namespace corvane::test
