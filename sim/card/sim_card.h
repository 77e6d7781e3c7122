/* The simulated card: its command pipe and the byte stream of its data pipe.
 * Freestanding C99 without the C library, so that the kernel-mode driver and
 * the host build share it. Not thread-safe: callers serialise per card. */
#ifndef SIM_CARD_H
#define SIM_CARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum sim_status {
    SIM_OK = 0,
    SIM_ERR_UNKNOWN_REQUEST, /* request code the card does not serve */
    SIM_ERR_BAD_BUFFER,      /* input or output buffer of the wrong size */
    SIM_ERR_BAD_PIPE,        /* pipe selector not valid for the request */
    SIM_ERR_BAD_COMMAND,     /* malformed command block or fault script */
    SIM_ERR_NOT_STREAMING,   /* data read while no stream is running */
    SIM_ERR_INJECTED         /* failure from the fault script */
} sim_status;

#define SIM_MODE_COUNTER 0u  /* sample n is n mod 65536 */
#define SIM_MODE_SINE 1u
#define SIM_MODE_TRIANGLE 2u
#define SIM_MODE_SQUARE 3u
#define SIM_MODE_SAWTOOTH 4u
#define SIM_MODE_MAX SIM_MODE_SAWTOOTH
#define SIM_RATE_K_MAX 1000u
#define SIM_OPTION_MAX 3u
/* Peak of the waveforms at option 0; option o divides it by 2^o. */
#define SIM_FULL_SCALE 32767

/* The waveforms have a period of rate_k samples: a 1 kHz tone at the
 * configured rate of rate_k thousand samples per second. */
typedef struct sim_config {
    uint32_t mode;
    uint32_t rate_k;
    uint32_t option;
} sim_config;

typedef struct sim_card {
    sim_config config;
    int streaming;
    /* Bytes of the current stream delivered so far, preamble included. */
    uint64_t position;
} sim_card;

/* Power-on state: stopped, configured as by an all-zero configure block. */
void sim_card_reset(sim_card *card);

/* One block written to the command pipe. A rejected block changes nothing. */
sim_status sim_card_command(sim_card *card, const uint8_t *block, uint32_t length);

/* Delivers the next length bytes of the stream and advances by them. */
sim_status sim_card_read(sim_card *card, uint8_t *dest, uint32_t length);

/* Sample n of the stream for a configuration, as a 16-bit pattern; the
 * waveforms are two's complement. */
uint16_t sim_sample(const sim_config *config, uint64_t n);

/* Byte at an offset of a stream: the start preamble, then the samples in
 * little-endian order. */
uint8_t sim_stream_byte(const sim_config *config, uint64_t offset);

#ifdef __cplusplus
}
#endif

#endif
