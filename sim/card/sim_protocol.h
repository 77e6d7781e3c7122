/* What the card answers to, in the card's own terms: its driver's requests,
 * its pipes, the names of its device objects, its command blocks and the
 * start of its stream. Programs that talk to the card bring their own
 * reading of these; the card is a second, independent one. Plain C, for the
 * kernel-mode driver as well. */
#ifndef SIM_PROTOCOL_H
#define SIM_PROTOCOL_H

/* The two pipe requests, as the I/O manager hands them over: device type
 * 0x22, any access, function 0x814 with input direct I/O (the block written
 * comes as the output buffer) and function 0x813 with output direct I/O. */
#define SIM_REQUEST_PIPE_WRITE 0x00222051u
#define SIM_REQUEST_PIPE_READ 0x0022204Eu

/* Both carry the pipe number as their 4-byte little-endian input buffer.
 * Commands go to pipe 0, samples come from pipe 3. */
#define SIM_PIPE_SELECTOR_SIZE 4u
#define SIM_PIPE_COMMAND 0u
#define SIM_PIPE_DATA 3u

/* A data read of 127 of the card's 512-byte packets: the chunk its
 * clients read in. */
#define SIM_CHUNK_BYTES 65024u

#define SIM_COMMAND_BLOCK_SIZE 16u
#define SIM_COMMAND_CONFIGURE 0x00u
#define SIM_COMMAND_STOP 0x20u
#define SIM_COMMAND_START 0x21u

/* Samples are 16 bits, little-endian. */
#define SIM_SAMPLE_SIZE 2u

/* After a start the card sends this many bytes before the first sample. */
#define SIM_PREAMBLE_SIZE 1024u

/* Card N, N one decimal digit, is the device object "VXR2417qq-N" under a
 * prefix: "\Device\" in the kernel, "\DosDevices\" for its link, "\\.\"
 * for a Windows program. */
#define SIM_CARD_COUNT 10u
#define SIM_DEVICE_NAME_STEM "VXR2417qq-"
#define SIM_PROGRAM_NAME_PREFIX "\\\\.\\"
/* The longest name, prefix and terminator included. */
#define SIM_DEVICE_NAME_CAPACITY 32u

/* Writes prefix, stem and card digit to name, terminated; returns the
 * length. The prefix is at most SIM_DEVICE_NAME_CAPACITY - 12 characters. */
static inline unsigned sim_device_name(const char *prefix, unsigned card, char *name) {
    static const char stem[] = SIM_DEVICE_NAME_STEM;
    unsigned length = 0;
    unsigned i;
    for (i = 0; prefix[i] != 0; ++i)
        name[length++] = prefix[i];
    for (i = 0; stem[i] != 0; ++i)
        name[length++] = stem[i];
    name[length++] = (char)('0' + card);
    name[length] = 0;
    return length;
}

#endif
