/* The transient signal of mode 0 with option 1 to 3: decaying 1 kHz bursts
 * on a low noise floor, at times that the card's seed determines, in a
 * stream of option-many interleaved channels. The card makes its samples
 * from here, and tests ask here which bursts a stream holds, so the two
 * agree by construction. Freestanding C99 like the rest of the card. */
#ifndef SIM_TRANSIENTS_H
#define SIM_TRANSIENTS_H

#include <stdint.h>

#include "sim_card.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The stream is cut into slots of 100 ms of card time, each holding at most
 * one burst that ends inside it; the first slot holds none, so every burst
 * has 100 ms of floor before it. A burst lasts 32 ms: its first sample is
 * its peak, and its envelope falls to three quarters each millisecond. */
#define SIM_TRANSIENT_SLOT_MS 100u
#define SIM_TRANSIENT_BURST_MS 32u
/* Between bursts every sample is a pseudo-random value within plus or
 * minus the floor; a burst replaces the floor of its channel. */
#define SIM_TRANSIENT_FLOOR 16
/* A burst's peak is from the minimum to full scale, either sign. */
#define SIM_TRANSIENT_PEAK_MIN 8192

typedef struct sim_transient {
    uint64_t frame;   /* of the burst's first sample, from the stream's first frame */
    uint32_t channel; /* 0 to the channels less one */
    int32_t peak;     /* the first sample: the burst's largest magnitude */
    uint32_t frames;  /* the burst's length */
} sim_transient;

/* Whether the configuration makes the transient signal. */
int sim_transient_mode(const sim_config *config);

/* Interleaved channels of the signal: the option. */
uint32_t sim_transient_channels(const sim_config *config);

/* Frames of a slot and of a burst at the configured rate; 0 at rate 0,
 * where the signal is all zero. */
uint32_t sim_transient_slot_frames(const sim_config *config);
uint32_t sim_transient_burst_frames(const sim_config *config);

/* The burst of slot `slot`, if it holds one. */
int sim_transient_in_slot(const sim_config *config, uint64_t slot, sim_transient *burst);

/* The bursts starting in frames [first, end), in order: as many as
 * capacity allows are stored, and the count of all is returned. */
uint64_t sim_transients_between(const sim_config *config, uint64_t first, uint64_t end, sim_transient *bursts,
                                uint64_t capacity);

/* The first frame of a burst whose sample reaches the level: at or above a
 * level above 0, at or below one of 0 or less; the burst's end frame if
 * none. */
uint64_t sim_transient_first_reaching(const sim_config *config, const sim_transient *burst, int32_t level);

/* Sample n of the stream, and count consecutive samples from n on as
 * 16-bit little-endian, as fast as the card sends them. */
int16_t sim_transient_sample(const sim_config *config, uint64_t n);
void sim_transient_samples(const sim_config *config, uint64_t n, uint8_t *dest, uint64_t count);

#ifdef __cplusplus
}
#endif

#endif
