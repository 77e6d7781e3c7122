/* The simulated card: its command pipe and the byte stream of its data pipe.
 * Freestanding C99 without the C library, so that the kernel-mode driver and
 * the host build share it. Not thread-safe: callers serialise per card.
 * Callers tell the time: now_ns is a steady clock in nanoseconds. */
#ifndef SIM_CARD_H
#define SIM_CARD_H

#include <stdint.h>

#include "sim_fifo.h"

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
    SIM_ERR_INJECTED,        /* failure from the fault script */
    SIM_PENDING              /* a paced read whose bytes do not exist yet */
} sim_status;

/* Sample n is n mod 65536 at option 0; options 1 to 3 make the transient
 * signal of sim_transients.h instead. */
#define SIM_MODE_COUNTER 0u
#define SIM_MODE_SINE 1u
#define SIM_MODE_TRIANGLE 2u
#define SIM_MODE_SQUARE 3u
#define SIM_MODE_SAWTOOTH 4u
#define SIM_MODE_MAX SIM_MODE_SAWTOOTH
#define SIM_RATE_K_MAX 1000u
#define SIM_OPTION_MAX 3u
/* Peak of the waveforms at option 0; option o divides it by 2^o. */
#define SIM_FULL_SCALE 32767

/* The seed a card has unless its power-on or test control gives another. */
#define SIM_SEED_DEFAULT 0u

/* The waveforms have a period of rate_k samples: a 1 kHz tone at the
 * configured rate of rate_k thousand samples per second. The seed, which
 * decides where the transient signal has its bursts, is no part of the
 * configure block: test control and the card's power-on set it. */
typedef struct sim_config {
    uint32_t mode;
    uint32_t rate_k;
    uint32_t option;
#ifdef __cplusplus
    uint32_t seed = SIM_SEED_DEFAULT; /* which C++ callers may leave out */
#else
    uint32_t seed;
#endif
} sim_config;

/* Unpaced, a read gets its bytes at once. Paced, the card makes the stream
 * from the start command on as a real card does: the preamble at once, then
 * the samples at the configured rate into a FIFO of fifo_bytes, which drops
 * new samples while it is full; the stream's offsets run on over them. A
 * read takes its bytes from the FIFO, waiting until they exist. Both fields
 * are 32-bit, as test control sends them. */
typedef struct sim_pacing {
    uint32_t paced;
    uint32_t fifo_bytes; /* a whole number of samples */
} sim_pacing;

#define SIM_FIFO_DEFAULT_BYTES (256u * 1024u)
/* The ready time of a read that waits for a card at rate 0. */
#define SIM_NEVER UINT64_MAX

/* What a paced read that waits keeps between its tries, zero before the
 * first: the bytes it waits for flow into its buffer as they come, so the
 * card holds them as room beyond the FIFO, for the stream it waits in. */
typedef struct sim_wait {
    uint32_t claimed;
    uint32_t stream;
} sim_wait;

typedef struct sim_card {
    sim_config config;
    sim_pacing pacing; /* for the next start */
    int streaming;
    int paced; /* the stream running or last run */
    /* Stream offset after the last byte delivered, preamble included. */
    uint64_t position;
    /* The stream made so far is base plus the samples at the configured
     * rate since since_ns; the FIFO is filled up to accounted_ns. */
    uint64_t base;
    uint64_t since_ns;
    uint64_t accounted_ns;
    uint64_t claimed;
    uint32_t stream;  /* changes at each start and stop */
    uint64_t dropped; /* bytes dropped since the reset */
    sim_fifo fifo;
} sim_card;

/* Power-on state: stopped, configured as by an all-zero configure block,
 * with the default seed, unpaced with the default FIFO size. The stream number runs on from what
 * the card held, so a card's first reset is of zeroed memory. */
void sim_card_reset(sim_card *card);

/* Whether a card takes the pacing: a FIFO size of an odd byte count or a
 * paced flag other than 0 or 1 it rejects. */
int sim_pacing_valid(const sim_pacing *pacing);

/* Pacing for the next start, if valid. */
sim_status sim_card_set_pacing(sim_card *card, const sim_pacing *pacing);

/* One block written to the command pipe. A rejected block changes nothing. */
sim_status sim_card_command(sim_card *card, const uint8_t *block, uint32_t length, uint64_t now_ns);

/* The seed of the signal from now on. */
void sim_card_set_seed(sim_card *card, uint32_t seed);

/* Fills a paced card's FIFO with what it made until now_ns. */
void sim_card_advance(sim_card *card, uint64_t now_ns);

/* Delivers the next length bytes of the stream. A paced card that has not
 * made them yet returns SIM_PENDING, delivers nothing, sets *ready_ns to
 * when it will have (SIM_NEVER at rate 0) and keeps room for them under
 * wait; the read is tried again with the same wait. A read that waits
 * goes on waiting through a stop or a reset (ready SIM_NEVER while the card
 * is stopped) and takes its bytes from the next stream; a new read of a
 * stopped card fails. */
sim_status sim_card_read(sim_card *card, uint64_t now_ns, uint8_t *dest, uint32_t length, sim_wait *wait,
                         uint64_t *ready_ns);

/* Sample n of the stream for a configuration, as a 16-bit pattern; the
 * waveforms are two's complement. */
uint16_t sim_sample(const sim_config *config, uint64_t n);

/* A sine of the given peak at a phase in 1/65536 of its period. */
int32_t sim_sine(uint32_t phase, int32_t peak);

/* Byte at an offset of a stream: the start preamble, then the samples in
 * little-endian order. */
uint8_t sim_stream_byte(const sim_config *config, uint64_t offset);

/* n / d with 32-bit divisions only, as a 32-bit kernel has no 64-bit
 * division helper; the remainder in *remainder unless it is null. */
uint64_t sim_divide(uint64_t n, uint32_t d, uint32_t *remainder);

#ifdef __cplusplus
}
#endif

#endif
