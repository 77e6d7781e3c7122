#include "handle_table.h"

namespace winapi_standin {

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

} // namespace winapi_standin
