/* A client process's side of a simulated card: opening it as the library
 * does, and the test-control requests that tests and tools make beside the
 * library's own. Plain C, for the host stand-in and for Windows alike. */
#ifndef SIM_CLIENT_H
#define SIM_CLIENT_H

#include <windows.h>

#include "sim_card.h"
#include "sim_control.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Card N with the library's own open arguments, or INVALID_HANDLE_VALUE. */
HANDLE sim_open_card(unsigned card);

/* Each returns the request's result: nonzero when the card served it. */
BOOL sim_reset(HANDLE card);
BOOL sim_set_faults(HANDLE card, const sim_fault *faults, uint32_t count);
/* For the card's next start; a reset returns to its power-on pacing. */
BOOL sim_set_pacing(HANDLE card, uint32_t paced, uint32_t fifo_bytes);
/* The seed of the card's transient signal, at once; a reset returns to its
 * power-on seed. */
BOOL sim_set_seed(HANDLE card, uint32_t seed);
/* *returned receives the bytes the card reported for the journal. */
BOOL sim_read_journal(HANDLE card, sim_journal *journal, DWORD *returned);
/* Fails as well when the card reports less than a whole sim_opens. */
BOOL sim_read_opens(HANDLE card, sim_opens *opens);

#ifdef __cplusplus
}
#endif

#endif
