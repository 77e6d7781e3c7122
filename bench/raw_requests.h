/* The floor the library is measured against: the same requests made by
 * hand, straight through DeviceIoControl, with no checks at all. Plain C,
 * so the host benchmark and the Windows one share it. */
#ifndef RAW_REQUESTS_H
#define RAW_REQUESTS_H

#include <windows.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

HANDLE raw_open(unsigned card);
/* A configure block built once, outside the measurement. */
BOOL raw_configure(HANDLE device, uint8_t *block);
BOOL raw_start(HANDLE device);
BOOL raw_stop(HANDLE device);
/* Pipe reads of at most one chunk each until total bytes have arrived. */
BOOL raw_read(HANDLE device, uint8_t *buffer, uint32_t total);

#ifdef __cplusplus
}
#endif

#endif
