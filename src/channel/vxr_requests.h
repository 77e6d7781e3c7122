/* Names and numbers of the card's driver interface as the library uses
 * them. Plain C as well as C++; each value the card's driver expects is
 * pinned below, so a change to any of them fails the build. */
#ifndef VXR_REQUESTS_H
#define VXR_REQUESTS_H

/* A device-control code: device type, access, function and buffer method,
 * in the bit fields the I/O manager reads. */
#define VXR_CONTROL_CODE(device_type, function, method, access)                                                        \
    (((device_type) << 16) | ((access) << 14) | ((function) << 2) | (method))

#define VXR_DEVICE_TYPE_UNKNOWN 0x22u
#define VXR_METHOD_IN_DIRECT 1u
#define VXR_METHOD_OUT_DIRECT 2u
#define VXR_ANY_ACCESS 0u

/* Any access, so the write-only handle serves reads as well. A write's data
 * travels as the output buffer of an input-direct request. */
#define VXR_IOCTL_PIPE_WRITE VXR_CONTROL_CODE(VXR_DEVICE_TYPE_UNKNOWN, 0x814u, VXR_METHOD_IN_DIRECT, VXR_ANY_ACCESS)
#define VXR_IOCTL_PIPE_READ VXR_CONTROL_CODE(VXR_DEVICE_TYPE_UNKNOWN, 0x813u, VXR_METHOD_OUT_DIRECT, VXR_ANY_ACCESS)

/* The pipe selector travels as the 4-byte little-endian input buffer. */
#define VXR_PIPE_SELECTOR_SIZE 4u
#define VXR_PIPE_COMMAND 0u
#define VXR_PIPE_DATA 3u

/* Card N opens "\\.\VXR2417qq-N": the template's last character is the digit. */
#define VXR_DEVICE_NAME_TEMPLATE "\\\\.\\VXR2417qq-0"
#define VXR_DEVICE_NAME_DIGIT_INDEX (sizeof VXR_DEVICE_NAME_TEMPLATE - 2u)
#define VXR_CARD_COUNT 10

#define VXR_COMMAND_BLOCK_SIZE 16u
#define VXR_COMMAND_CONFIGURE 0x00u
#define VXR_COMMAND_STOP 0x20u
#define VXR_COMMAND_START 0x21u

/* After a start command the card sends this many bytes before the samples;
 * the library reads and drops them as two reads of half that size. */
#define VXR_START_READ_SIZE 512u
#define VXR_START_PREAMBLE_SIZE (2u * VXR_START_READ_SIZE)

#define VXR_SAMPLE_SIZE 2u
/* 127 blocks of 512 bytes; one pipe read never asks for more. */
#define VXR_CHUNK_BYTES 65024u
#define VXR_CHUNK_SAMPLES (VXR_CHUNK_BYTES / VXR_SAMPLE_SIZE)

#ifdef __cplusplus
#define VXR_PINNED(condition, what) static_assert(condition, what)
#else
#define VXR_PINNED(condition, what) _Static_assert(condition, what)
#endif

VXR_PINNED(VXR_IOCTL_PIPE_WRITE == 0x222051u, "pipe write request code");
VXR_PINNED(VXR_IOCTL_PIPE_READ == 0x22204Eu, "pipe read request code");
VXR_PINNED(VXR_PIPE_COMMAND == 0u && VXR_PIPE_DATA == 3u, "pipe numbers");
VXR_PINNED(sizeof VXR_DEVICE_NAME_TEMPLATE == 16u && VXR_DEVICE_NAME_DIGIT_INDEX == 14u, "device name");
VXR_PINNED(VXR_CARD_COUNT == 10, "card numbers 0 to 9");
VXR_PINNED(VXR_COMMAND_BLOCK_SIZE == 16u, "command block size");
VXR_PINNED(VXR_COMMAND_CONFIGURE == 0x00u && VXR_COMMAND_STOP == 0x20u && VXR_COMMAND_START == 0x21u, "command bytes");
VXR_PINNED(VXR_START_READ_SIZE == 512u, "preamble read size");
VXR_PINNED(VXR_CHUNK_BYTES == 65024u, "largest pipe read");

#undef VXR_PINNED

#endif
