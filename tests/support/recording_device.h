// A device object for the host stand-in that records every request it gets
// and answers each from a script, so tests see exactly what the library sent
// and can make the driver misbehave at any request.
#pragma once

#include <winapi_standin/device_table.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct RecordedRequest {
    HANDLE handle;
    DWORD code;
    std::vector<uint8_t> input;
    void *out;
    DWORD out_size;
    // What the output buffer held on arrival, when it carries data to the
    // device (input direct I/O); empty otherwise.
    std::vector<uint8_t> out_bytes;
};

// How the device answers one request. By default it succeeds, delivers the
// whole length asked and reports what it delivered.
struct Reply {
    Reply(BOOL result_ = TRUE, std::optional<DWORD> delivered_ = {}, std::optional<DWORD> reported_ = {})
        : result(result_), delivered(delivered_), reported(reported_) {}
    BOOL result;
    std::optional<DWORD> delivered;
    std::optional<DWORD> reported;
};

// The byte at a position of the stream the device delivers: no short period,
// so lost, repeated or shifted bytes show.
uint8_t stream_byte(uint64_t position);

class RecordingDevice : public winapi_standin::Device {
  public:
    explicit RecordingDevice(std::string name);
    ~RecordingDevice() override;
    RecordingDevice(const RecordingDevice &) = delete;
    RecordingDevice &operator=(const RecordingDevice &) = delete;

    DWORD open(const winapi_standin::OpenRequest &request) override;
    winapi_standin::ControlReply control(const winapi_standin::ControlRequest &request) override;
    BOOL close(HANDLE handle) override;

    // Answers for the coming requests, in order; later ones get the default.
    std::deque<Reply> script;
    std::vector<RecordedRequest> requests;
    // Off for transfers too large for real memory: the device then reports
    // full reads without touching the buffer.
    bool writes_data = true;
    DWORD open_error = ERROR_SUCCESS;
    BOOL close_result = TRUE;

  private:
    std::string name_;
    uint64_t stream_position_ = 0;
};

} // namespace corvane::test
