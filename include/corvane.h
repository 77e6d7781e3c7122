/* Corvane: access library of the IEPE data-acquisition card.
 *
 * On 32-bit Windows the functions use the stdcall convention (WINAPI) with
 * undecorated export names; VXR_CALL states it so that a caller whose
 * compiler defaults to another convention still calls them correctly. Every
 * other target has one convention only. */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VXR_CALL __stdcall
#else
#define VXR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

int32_t VXR_CALL VXR_CloseDevice(int32_t device);
int32_t VXR_CALL VXR_Configure(int32_t mode, int32_t rate, int32_t option, int32_t device);
int32_t VXR_CALL VXR_DataIn(void *buffer, int32_t sampleCount, int32_t device);
int32_t VXR_CALL VXR_OpenDevice(int32_t deviceIndex);
int32_t VXR_CALL VXR_Start(int32_t device);
int32_t VXR_CALL VXR_Stop(int32_t device);

#ifdef __cplusplus
}
#endif

#endif
