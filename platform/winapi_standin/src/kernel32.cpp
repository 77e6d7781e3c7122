// The kernel32 entry points of the stand-in, with the semantics the request
// channel relies on: synchronous requests only, and a failure reported as a
// zero result plus a per-thread last-error value.
#include "handle_table.h"

using winapi_standin::HandleTable;

extern "C" {

// In a Windows module the system's last error serves.
#ifndef _WIN32
namespace {
thread_local DWORD last_error = ERROR_SUCCESS;
}

DWORD WINAPI GetLastError(void) { return last_error; }

void WINAPI SetLastError(DWORD error) { last_error = error; }
#endif

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE template_file) {
    HandleTable &table = HandleTable::instance();
    winapi_standin::OpenRequest request{name ? name : "", access, share, security, disposition, flags, template_file};
    table.log_open(request);
    winapi_standin::Device *device = name ? table.find_device(request.name) : nullptr;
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
    winapi_standin::ControlReply reply = target->first->control({handle, code, in, in_size, out, out_size});
    *bytes_returned = reply.bytes_returned;
    if (reply.result == FALSE) {
        SetLastError(reply.error);
    }
    return reply.result;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    HandleTable &table = HandleTable::instance();
    table.log_close(handle);
    // The current process's and thread's pseudo-handles: closing one
    // closes nothing and succeeds, as on Windows.
    if (handle == reinterpret_cast<HANDLE>(intptr_t{-1}) || handle == reinterpret_cast<HANDLE>(intptr_t{-2})) {
        return TRUE;
    }
    auto target = table.lookup(handle);
    if (!target || !table.remove_handle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return target->first->close(handle);
}
}
