/* Corvane: access library of the IEPE data-acquisition card.
 *
 * Six functions: open card 0 to 9, configure it, start the stream, read
 * samples into your buffer, stop it, close the card.
 *
 *     int16_t samples[48000];
 *     int32_t card = VXR_OpenDevice(0);      (-1: no card 0)
 *     VXR_Configure(1, 48000, 0, card);      (mode 1, 48,000 samples/s)
 *     VXR_Start(card);
 *     VXR_DataIn(samples, 48000, card);      (one second of samples)
 *     VXR_Stop(card);
 *     VXR_CloseDevice(card);
 *
 * Results. Every function but VXR_OpenDevice returns nonzero on success and
 * zero on failure; the nonzero value is the driver's own and need not be 1.
 *
 * Blocking. Every call runs on the calling thread and returns only when the
 * card's driver has completed its requests: there is no time-out, retry or
 * cancellation, and a card that never answers holds the thread.
 *
 * Threads. The library keeps no state and takes no locks: any threads may
 * call it at once, and calls on different handles are independent. Calls on
 * one handle from several threads are not ordered by the library: their
 * requests reach the card interleaved, so let one thread configure, start,
 * read and stop the card.
 *
 * Stopping a reader. A VXR_Stop does not end a VXR_DataIn already waiting
 * on the same card: nothing here cancels a read, and what the card's driver
 * does with one that waits at the stop is not known to this library. The
 * simulated cards hold it until the card streams again (the next
 * VXR_Start), so it may wait for good. A read made after the stop fails.
 * Stop a reading thread by telling it to (a flag it looks at between reads
 * of a fraction of a second each), and call VXR_Stop once its read in
 * progress has returned.
 *
 * User-interface threads. A blocked call freezes the thread's window or
 * host: a VXR_DataIn of one second of samples holds it for a second, and
 * one that never returns (see VXR_Configure's rate) for good. Call the
 * library from a thread of its own and hand the samples to the interface:
 * in .NET from a Task or a background thread, in LabVIEW with the Call
 * Library Function Node set to "Run in any thread" rather than "Run in UI
 * thread", in VBA (which has one thread) in reads of a tenth of a second or
 * less, with DoEvents between them.
 *
 * Lost samples. The card holds the samples it has made until they are
 * read, in a buffer of its own. A reader that falls behind fills it; the
 * card then drops new samples, and the stream goes on past the gap: no call
 * reports it, and VXR_DataIn still succeeds. Read at least as fast as the
 * rate, in reads of no more than a fraction of a second each. With a known
 * signal the gap shows: in mode 0, a counter, each sample is the one before
 * plus 1, wrapping from 32,767 to -32,768.
 *
 * Handles. The handle is the operating system's handle of the open card,
 * as a signed 32-bit value; -1 is never a valid one. It is yours from a
 * successful VXR_OpenDevice until you pass it to VXR_CloseDevice, once, and
 * must not be used after that. Close it only once no other thread is inside
 * a call on it. The library checks no handle: an invalid one makes the call
 * fail.
 *
 * The functions allocate nothing, print nothing and never throw.
 *
 * On 32-bit Windows the functions use the stdcall convention (WINAPI) with
 * undecorated export names; VXR_CALL states it so that a caller whose
 * compiler defaults to another convention still calls them correctly. Every
 * other target has one convention only. */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdint.h>

/* The version of this header and of the DLLs it comes with. The DLL's
 * version resource carries the same numbers: file version
 * MAJOR.MINOR.PATCH.0 (.1 for the simulation DLL). */
#define CORVANE_VERSION_MAJOR 1
#define CORVANE_VERSION_MINOR 0
#define CORVANE_VERSION_PATCH 0
#define CORVANE_VERSION_STRING "1.0.0"

#if defined(_WIN32) && !defined(_WIN64)
#define VXR_CALL __stdcall
#else
#define VXR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a card.
 *
 * deviceIndex: the card's number, 0 to 9.
 *
 * Returns a new handle of the card, or -1 when the card is absent, its
 * driver is not installed or deviceIndex is outside 0 to 9. On Windows,
 * GetLastError() then tells why the open failed; for a number outside 0 to
 * 9 no open is tried and it is left as it was. */
int32_t VXR_CALL VXR_OpenDevice(int32_t deviceIndex);

/* Sets what the card streams from the next VXR_Start on.
 *
 * mode:   the signal, 0 to 4; any other value becomes 0.
 * rate:   samples per second, 1,000 to 1,000,000; the card takes it in
 *         whole thousands, truncated (44,100 runs at 44,000). A larger
 *         value becomes 1,000,000 and a negative one 0. A rate below 1,000
 *         (48 meant as 48 kHz) reaches the card as 0 and is not refused
 *         here: the card then makes no samples, and the next VXR_DataIn
 *         waits for ever, which no VXR_Stop ends. Check the rate before
 *         calling.
 * option: 0 to 3; any other value becomes 0.
 * device: a handle from VXR_OpenDevice.
 *
 * Returns nonzero on success, zero when the request failed. */
int32_t VXR_CALL VXR_Configure(int32_t mode, int32_t rate, int32_t option, int32_t device);

/* Starts the stream. The card's start preamble is read and dropped here,
 * so the first sample VXR_DataIn delivers is the stream's first.
 *
 * device: a handle from VXR_OpenDevice.
 *
 * Returns nonzero when the start command and both reads of the preamble
 * succeeded, zero otherwise (all three are tried in any case). */
int32_t VXR_CALL VXR_Start(int32_t device);

/* Reads the next sampleCount samples of the stream into buffer, blocking
 * until all of them have arrived.
 *
 * buffer:      where the samples go: it must hold 2 * sampleCount bytes.
 *              Each sample is a little-endian signed 16-bit value (an
 *              int16_t on Windows), in the order the card sent them, with
 *              no gap. Bytes past 2 * sampleCount are not touched.
 * sampleCount: the number of samples to read, 0 or more. 0 makes one empty
 *              request and returns its result.
 * device:      a started card's handle.
 *
 * Returns nonzero when all the samples arrived, zero on failure: when a
 * request failed (the card is not started, or was stopped), when the driver
 * delivered nothing or more than asked, or for a negative sampleCount
 * (which makes no request). After a failure the buffer holds the samples
 * that arrived before it. Samples the card dropped while the reader was
 * behind are not reported (see Lost samples above). */
int32_t VXR_CALL VXR_DataIn(void *buffer, int32_t sampleCount, int32_t device);

/* Stops the stream. It does not end a VXR_DataIn already waiting on
 * another thread (see Stopping a reader above); the next read fails.
 *
 * device: a handle from VXR_OpenDevice.
 *
 * Returns nonzero on success, zero when the request failed. */
int32_t VXR_CALL VXR_Stop(int32_t device);

/* Closes a handle. It does not stop the stream: call VXR_Stop first.
 *
 * device: a handle from VXR_OpenDevice, closed only once; it is invalid
 *         after this call, whatever the result.
 *
 * Returns nonzero when the handle was closed, zero on failure (such as a
 * handle that was not open). The value goes to the system's CloseHandle
 * unchecked, -1 too: Windows takes -1 for the current process's own
 * pseudo-handle, whose close closes nothing and succeeds, so
 * VXR_CloseDevice(-1), the result of a failed open, returns nonzero. */
int32_t VXR_CALL VXR_CloseDevice(int32_t device);

/* The functions' types, for a program that loads the DLL at run time and
 * finds them by their plain names, which both DLLs export:
 *
 *     HMODULE dll = LoadLibraryA("corvane.dll");
 *     VXR_OpenDevice_fn open = (VXR_OpenDevice_fn)GetProcAddress(dll, "VXR_OpenDevice");
 *
 * Each carries VXR_CALL, so a call through it uses the right convention. */
typedef int32_t(VXR_CALL *VXR_OpenDevice_fn)(int32_t deviceIndex);
typedef int32_t(VXR_CALL *VXR_Configure_fn)(int32_t mode, int32_t rate, int32_t option, int32_t device);
typedef int32_t(VXR_CALL *VXR_Start_fn)(int32_t device);
typedef int32_t(VXR_CALL *VXR_DataIn_fn)(void *buffer, int32_t sampleCount, int32_t device);
typedef int32_t(VXR_CALL *VXR_Stop_fn)(int32_t device);
typedef int32_t(VXR_CALL *VXR_CloseDevice_fn)(int32_t device);

#ifdef __cplusplus
}
#endif

#endif
