/* Test-control requests of the simulated card, served beside the pipe
 * requests on every card's device object. Plain C with fixed-width fields
 * only, so 32- and 64-bit clients and drivers agree on every layout. */
#ifndef SIM_CONTROL_H
#define SIM_CONTROL_H

#include <stdint.h>

/* Device type 0x22, METHOD_BUFFERED, any access, functions 0xA00 and up:
 * far from the pipe requests' 0x813 and 0x814. */
#define SIM_CONTROL_CODE(function) ((0x22u << 16) | ((uint32_t)(function) << 2))
#define SIM_CONTROL_FUNCTION_FIRST 0xA00u
#define SIM_CONTROL_FUNCTION_LAST 0xAFFu

/* No buffers: the card back to power-on, the journal and fault script empty. */
#define SIM_IOCTL_RESET SIM_CONTROL_CODE(0xA00u)
/* Output: a sim_journal, at least its header. */
#define SIM_IOCTL_READ_JOURNAL SIM_CONTROL_CODE(0xA01u)
/* Input: up to SIM_FAULT_CAPACITY sim_fault entries, replacing the script. */
#define SIM_IOCTL_SET_FAULTS SIM_CONTROL_CODE(0xA02u)
/* Input: a sim_pacing (sim_card.h), for the card's next start; a reset
 * returns to the pacing the card was powered on with. */
#define SIM_IOCTL_SET_PACING SIM_CONTROL_CODE(0xA03u)
/* Input: a 32-bit seed for the transient signal (sim_transients.h), at
 * once; a reset returns to the seed the card was powered on with. */
#define SIM_IOCTL_SET_SEED SIM_CONTROL_CODE(0xA04u)
/* Output: a sim_opens. */
#define SIM_IOCTL_READ_OPENS SIM_CONTROL_CODE(0xA10u)

#define SIM_JOURNAL_CAPACITY 64u
#define SIM_JOURNAL_HEAD_SIZE 16u
/* Entry pipe when the request had no 4-byte pipe selector. */
#define SIM_JOURNAL_NO_PIPE 0xFFFFFFFFu

/* One request received, other than a test-control request. */
typedef struct sim_journal_entry {
    uint32_t code;
    uint32_t pipe;
    uint32_t length;    /* output buffer size of the request */
    uint32_t delivered; /* bytes the card took or gave */
    uint32_t reported;  /* byte count the request completed with */
    uint32_t status;    /* a sim_status */
    /* First bytes of the block written, or of the data delivered; the rest
     * is zero. */
    uint8_t head[SIM_JOURNAL_HEAD_SIZE];
} sim_journal_entry;

/* The last min(total, SIM_JOURNAL_CAPACITY) entries, oldest first; a total
 * beyond the capacity shows the journal overflowed. A read reports the
 * header and the entries it filled. The 64-bit field sits at an offset of
 * 8, so that 32- and 64-bit compilers lay the header out alike. */
typedef struct sim_journal {
    uint32_t total;
    uint32_t count;
    /* Stream bytes a paced card's full FIFO dropped, up to the read. */
    uint64_t dropped;
    sim_journal_entry entries[SIM_JOURNAL_CAPACITY];
} sim_journal;

#define SIM_JOURNAL_HEADER_SIZE 16u

/* What one coming pipe request meets; requests beyond the script pass. */
enum sim_fault_kind {
    SIM_FAULT_PASS = 0,
    SIM_FAULT_FAIL = 1,       /* fails with SIM_ERR_INJECTED, no effect */
    SIM_FAULT_SHORT = 2,      /* delivers at most `bytes` bytes (0: none) */
    SIM_FAULT_OVER_REPORT = 3 /* delivers everything, reports `bytes` more */
};

typedef struct sim_fault {
    uint32_t kind;
    uint32_t bytes;
} sim_fault;

#define SIM_FAULT_CAPACITY 32u

/* Opens of the card's device object since the last reset, and the share
 * mode of the latest one: the open argument that reaches a driver under
 * Wine. */
typedef struct sim_opens {
    uint32_t total;
    uint32_t share;
} sim_opens;

#endif
