/* Host stand-in for the part of the Windows API that the library's request
 * channel uses: opening a device object by name, device-control requests and
 * closing the handle, with a per-thread last-error value. Device objects are
 * registered by tests and by the simulated card (see winapi_standin/device_table.h).
 * It serves the host build, and the Windows simulation DLL, whose cards live
 * in its own process. */
#ifndef CORVANE_HOST_WINDOWS_H
#define CORVANE_HOST_WINDOWS_H

#include <stdint.h>

#define WINAPI
#define TRUE 1
#define FALSE 0

typedef int BOOL;
typedef uint32_t DWORD;
typedef void *HANDLE;
typedef void *LPVOID;
typedef DWORD *LPDWORD;
typedef const char *LPCSTR;
typedef struct SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define OPEN_EXISTING 3u

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_READY 21u
#define ERROR_GEN_FAILURE 31u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INVALID_FUNCTION 1u

/* Inside a Windows module, where the system's functions of these names are
 * linked too, the stand-in's own device I/O links under names of their own.
 * The last error there is the system's, so that the module's callers read
 * the error of a failed open as they would from the real library. */
#ifdef _WIN32
#define CreateFileA standin_CreateFileA
#define DeviceIoControl standin_DeviceIoControl
#define CloseHandle standin_CloseHandle
#define STANDIN_SYSTEM_CALL __declspec(dllimport) __stdcall
#else
#define STANDIN_SYSTEM_CALL WINAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE template_file);
BOOL WINAPI DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                            LPDWORD bytes_returned, LPOVERLAPPED overlapped);
BOOL WINAPI CloseHandle(HANDLE handle);
DWORD STANDIN_SYSTEM_CALL GetLastError(void);
void STANDIN_SYSTEM_CALL SetLastError(DWORD error);

#ifdef __cplusplus
}
#endif

#endif
