/* Names and numbers that the library, the card's driver and the tests share.
 * Plain C so that a kernel-mode driver can include it as well. */
#ifndef VXR_REQUESTS_H
#define VXR_REQUESTS_H

/* Device-control codes: device type 0x22, any access, function 0x814 with
 * input direct I/O for writes and function 0x813 with output direct I/O for
 * reads. Any access, so the write-only handle serves for both. */
#define VXR_IOCTL_PIPE_WRITE 0x222051u
#define VXR_IOCTL_PIPE_READ 0x22204Eu

/* The pipe selector travels as the 4-byte little-endian input buffer. */
#define VXR_PIPE_SELECTOR_SIZE 4u
#define VXR_PIPE_COMMAND 0u
#define VXR_PIPE_DATA 3u

/* Card N opens "\\.\VXR2417qq-N": the template's last character is the digit. */
#define VXR_DEVICE_NAME_TEMPLATE "\\\\.\\VXR2417qq-0"
#define VXR_DEVICE_NAME_LENGTH 15u
#define VXR_DEVICE_NAME_DIGIT_INDEX 14u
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

#endif
