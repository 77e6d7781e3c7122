#pragma once

#include <winapi_standin/device_table.h>

#include <map>
#include <mutex>
#include <optional>

namespace winapi_standin {

// The process-wide state of the stand-in: named devices, open handles and
// the call log. Handle values are small multiples of four, as on Windows,
// and are never reused, so a stale handle keeps failing.
class HandleTable {
  public:
    static HandleTable &instance();

    void add_device(const std::string &name, Device &device);
    void remove_device(const std::string &name);

    Device *find_device(const std::string &name);
    HANDLE add_handle(const std::string &name);
    std::optional<std::pair<Device *, std::string>> lookup(HANDLE handle);
    bool remove_handle(HANDLE handle);

    void log_open(const OpenRequest &request);
    void log_close(HANDLE handle);
    void log_control();
    CallLog log();
    void clear_log();

  private:
    std::mutex mutex_;
    std::map<std::string, Device *> devices_;
    std::map<HANDLE, std::string> handles_;
    uintptr_t next_handle_ = 0x100;
    CallLog log_;
};

} // namespace winapi_standin
