/* One card's device object: the pipe requests the driver receives and the
 * test-control requests, journalled and subject to the fault script. Shared
 * by the kernel-mode driver and the host twin; callers serialise per card,
 * and wait themselves, without holding the card, for a paced read. */
#ifndef SIM_DEVICE_H
#define SIM_DEVICE_H

#include "sim_card.h"
#include "sim_control.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sim_device {
    sim_card card;
    sim_pacing power_on;
    uint32_t power_on_seed;
    /* A ring: entry i of the journal is in slot i mod the capacity. */
    sim_journal_entry journal[SIM_JOURNAL_CAPACITY];
    uint32_t journal_total;
    sim_fault faults[SIM_FAULT_CAPACITY];
    uint32_t fault_count;
    uint32_t fault_next;
    sim_opens opens;
} sim_device;

/* A device-control request. Input and output may be the same memory (a
 * buffered request); handlers read all input before writing output. */
typedef struct sim_request {
    uint32_t code;
    const void *in;
    uint32_t in_size;
    void *out;
    uint32_t out_size;
} sim_request;

/* How a request completes: its status and the byte count it reports; for
 * SIM_PENDING, when to try again. */
typedef struct sim_result {
    sim_status status;
    uint32_t reported;
    uint64_t ready_ns;
} sim_result;

/* Power-on with the pacing and seed that resets return to; a pacing the card rejects
 * gives SIM_ERR_BAD_COMMAND and leaves the device as it was. The first
 * power-on is of zeroed memory (see sim_card_reset). */
sim_status sim_device_power_on(sim_device *device, const sim_pacing *pacing, uint32_t seed);
void sim_device_reset(sim_device *device);

/* One try of a request at now_ns. A paced read whose bytes do not exist yet
 * gives SIM_PENDING with no other effect, not journalled and its fault not
 * consumed: try it again with the same wait, from zero on the first try. */
sim_result sim_device_request(sim_device *device, const sim_request *request, uint64_t now_ns, sim_wait *wait);
/* A handle was opened on the card with this share mode. */
void sim_device_opened(sim_device *device, uint32_t share);

#ifdef __cplusplus
}
#endif

#endif
