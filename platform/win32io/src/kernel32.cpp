// The kernel32 entry points of the stand-in, with the semantics the request
// channel relies on: synchronous requests only, and a failure reported as a
// zero result plus a per-thread last-error value.
#include "handle_table.h"

namespace hostio {

HandleTable &HandleTable::instance() {
    static HandleTable table;
    return table;
}

void HandleTable::add_device(const std::string &name, Device &device) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_[name] = &device;
}

void HandleTable::remove_device(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.erase(name);
    for (auto it = handles_.begin(); it != handles_.end();) {
        it = it->second == name ? handles_.erase(it) : std::next(it);
    }
}

Device *HandleTable::find_device(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : it->second;
}

HANDLE HandleTable::add_handle(const std::string &name) {
    std::lock_guard<std::mutex> lock(mutex_);
    HANDLE handle = reinterpret_cast<HANDLE>(next_handle_);
    next_handle_ += 4;
    handles_[handle] = name;
    return handle;
}

std::optional<std::pair<Device *, std::string>> HandleTable::lookup(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
        return std::nullopt;
    }
    return std::make_pair(devices_.at(it->second), it->second);
}

bool HandleTable::remove_handle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.erase(handle) == 1;
}

void HandleTable::log_open(const OpenRequest &request) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.opens.push_back(request);
}

void HandleTable::log_close(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.closes.push_back(handle);
}

void HandleTable::log_control() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++log_.controls;
}

CallLog HandleTable::log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void HandleTable::clear_log() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = CallLog{};
}

namespace {
thread_local DWORD last_error = ERROR_SUCCESS;
}

} // namespace hostio

using hostio::HandleTable;

extern "C" {

DWORD WINAPI GetLastError(void) { return hostio::last_error; }

void WINAPI SetLastError(DWORD error) { hostio::last_error = error; }

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE template_file) {
    HandleTable &table = HandleTable::instance();
    hostio::OpenRequest request{name ? name : "", access, share, security, disposition, flags, template_file};
    table.log_open(request);
    hostio::Device *device = name ? table.find_device(request.name) : nullptr;
    if (device == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DWORD refusal = device->open(request);
    if (refusal != ERROR_SUCCESS) {
        SetLastError(refusal);
        return INVALID_HANDLE_VALUE;
    }
    return table.add_handle(request.name);
}

BOOL WINAPI DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                            LPDWORD bytes_returned, LPOVERLAPPED overlapped) {
    HandleTable &table = HandleTable::instance();
    table.log_control();
    auto target = table.lookup(handle);
    if (!target) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only synchronous requests exist here, and they need somewhere to put
    // the byte count.
    if (overlapped != nullptr || bytes_returned == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    hostio::ControlReply reply = target->first->control({handle, code, in, in_size, out, out_size});
    *bytes_returned = reply.bytes_returned;
    if (reply.result == FALSE) {
        SetLastError(reply.error);
    }
    return reply.result;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    HandleTable &table = HandleTable::instance();
    table.log_close(handle);
    auto target = table.lookup(handle);
    if (!target || !table.remove_handle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return target->first->close(handle);
}
}
