/* The paced card's FIFO as stream offsets: which bytes of the stream it
 * holds, in runs of consecutive offsets, the gaps between runs being where
 * it dropped bytes while full. The bytes themselves follow from their
 * offsets. Freestanding C99 like the rest of the card. */
#ifndef SIM_FIFO_H
#define SIM_FIFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gaps the FIFO can hold: while its runs are all in use, bytes that would
 * start a new run are dropped as if it were full. */
#define SIM_FIFO_RUNS 16u

typedef struct sim_fifo_run {
    uint64_t offset;
    uint64_t length;
} sim_fifo_run;

typedef struct sim_fifo {
    uint32_t size;
    uint32_t first; /* ring index of the front run */
    uint32_t runs_held;
    uint64_t fill;
    /* Stream offset up to which the card has made its bytes, kept or not. */
    uint64_t made;
    sim_fifo_run runs[SIM_FIFO_RUNS];
} sim_fifo;

/* Empty, holding at most size bytes, the stream made up to offset made. */
void sim_fifo_clear(sim_fifo *fifo, uint32_t size, uint64_t made);

/* The card has made the stream up to offset made: keeps what fits in the
 * size plus extra bytes of room, in whole 16-bit words, and returns how
 * many bytes it dropped. Offsets are even. */
uint64_t sim_fifo_put(sim_fifo *fifo, uint64_t made, uint64_t extra);

/* The length of the front run and its first offset; 0 when empty. */
uint64_t sim_fifo_front(const sim_fifo *fifo, uint64_t *offset);

/* Removes length bytes, at most the front run's, from the front. */
void sim_fifo_take(sim_fifo *fifo, uint64_t length);

#ifdef __cplusplus
}
#endif

#endif
