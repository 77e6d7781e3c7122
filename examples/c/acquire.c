/* Acquires one second from a card through the six functions: open,
 * configure, start, read, stop, close.
 *
 *   corvane_example [card]     (default: card 0)
 *
 * Exits with 0 when every step succeeded, 1 otherwise. */
#include <corvane.h>

#include <stdio.h>
#include <stdlib.h>

#define RATE 48000
#define SAMPLES RATE

int main(int argc, char **argv) {
    const int card = argc > 1 ? atoi(argv[1]) : 0;
    const int32_t device = VXR_OpenDevice(card);
    if (device == -1) {
        fprintf(stderr, "no card %d: is it plugged in and its driver installed?\n", card);
        return 1;
    }

    /* Mode 1, 48,000 samples per second, option 0. */
    int ok = 1;
    int16_t *samples = malloc(SAMPLES * sizeof *samples);
    if (samples == NULL) {
        fprintf(stderr, "out of memory\n");
        ok = 0;
    } else if (!VXR_Configure(1, RATE, 0, device)) {
        fprintf(stderr, "card %d: configure failed\n", card);
        ok = 0;
    } else if (!VXR_Start(device)) {
        fprintf(stderr, "card %d: start failed\n", card);
        ok = 0;
    } else {
        if (!VXR_DataIn(samples, SAMPLES, device)) {
            fprintf(stderr, "card %d: read failed\n", card);
            ok = 0;
        }
        /* Stop whatever the read did, so the card is idle for the next user. */
        if (!VXR_Stop(device)) {
            fprintf(stderr, "card %d: stop failed\n", card);
            ok = 0;
        }
    }

    if (ok) {
        int16_t lowest = samples[0], highest = samples[0];
        for (int i = 1; i < SAMPLES; ++i) {
            if (samples[i] < lowest)
                lowest = samples[i];
            if (samples[i] > highest)
                highest = samples[i];
        }
        printf("card %d: %d samples, from %d to %d\n", card, SAMPLES, lowest, highest);
    }
    free(samples);

    if (!VXR_CloseDevice(device)) {
        fprintf(stderr, "card %d: close failed\n", card);
        ok = 0;
    }
    return ok ? 0 : 1;
}
