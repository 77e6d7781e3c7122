// Device objects of the host stand-in platform. A test or the simulated card
// registers a Device under the name that CreateFileA will be given; every
// handle opened on that name routes its requests to the Device.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winapi_standin {

struct OpenRequest {
    std::string name;
    DWORD access;
    DWORD share;
    const void *security;
    DWORD disposition;
    DWORD flags;
    HANDLE template_file;
};

struct ControlRequest {
    HANDLE handle;
    DWORD code;
    const void *in;
    DWORD in_size;
    void *out;
    DWORD out_size;
};

// What a device answers to one request: the value DeviceIoControl returns,
// the byte count it reports, and the last-error value when it fails.
struct ControlReply {
    BOOL result;
    DWORD bytes_returned;
    DWORD error;
};

class Device {
  public:
    virtual ~Device() = default;
    // ERROR_SUCCESS lets the open succeed; any other value refuses it.
    virtual DWORD open(const OpenRequest &request);
    virtual ControlReply control(const ControlRequest &request) = 0;
    // The value CloseHandle returns for a handle of this device.
    virtual BOOL close(HANDLE handle);
};

// The device must outlive its registration; unregistering also invalidates
// every handle still open on it.
void register_device(const std::string &name, Device &device);
void unregister_device(const std::string &name);

// Every platform call made since the last clear, whatever its outcome, so a
// test can see calls that were and were not made.
struct CallLog {
    std::vector<OpenRequest> opens;
    std::vector<HANDLE> closes;
    unsigned long controls = 0;
};
CallLog call_log();
void clear_call_log();

} // namespace winapi_standin
