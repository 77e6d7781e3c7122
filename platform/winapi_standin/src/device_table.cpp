#include "handle_table.h"

namespace winapi_standin {

DWORD Device::open(const OpenRequest &) { return ERROR_SUCCESS; }

BOOL Device::close(HANDLE) { return TRUE; }

void register_device(const std::string &name, Device &device) { HandleTable::instance().add_device(name, device); }

void unregister_device(const std::string &name) { HandleTable::instance().remove_device(name); }

CallLog call_log() { return HandleTable::instance().log(); }

void clear_call_log() { HandleTable::instance().clear_log(); }

} // namespace winapi_standin
