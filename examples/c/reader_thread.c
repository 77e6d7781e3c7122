/* Reads a card on a thread of its own while the main thread, as a window
 * would, stays free, and stops it the way the header says: the main thread
 * asks the reader to stop, the reader sees that between two reads of a
 * tenth of a second and stops the card itself. A VXR_Stop from the main
 * thread would not end a read that waits, so the reader could wait for good.
 *
 *   corvane_reader_thread [card]     (default: card 0)
 *
 * Exits with 0 when every step succeeded, 1 otherwise. */
#include <corvane.h>

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <stdatomic.h>
#include <time.h>
#endif

#define RATE 48000
#define BLOCK (RATE / 10) /* a tenth of a second: how long a stop may wait */

struct reader {
    int card;
    int32_t device;
#ifdef _WIN32
    volatile LONG stop_asked;
#else
    atomic_int stop_asked;
#endif
    /* What the reader found, for the main thread once it has ended. */
    long blocks;
    int16_t lowest, highest;
    int ok;
};

static int stop_asked(struct reader *reader) {
#ifdef _WIN32
    return InterlockedCompareExchange(&reader->stop_asked, 0, 0) != 0;
#else
    return atomic_load(&reader->stop_asked) != 0;
#endif
}

static void ask_to_stop(struct reader *reader) {
#ifdef _WIN32
    InterlockedExchange(&reader->stop_asked, 1);
#else
    atomic_store(&reader->stop_asked, 1);
#endif
}

/* The one thread that configures, starts, reads and stops the card. */
static void read_until_asked_to_stop(struct reader *reader) {
    static int16_t samples[BLOCK];
    reader->ok = 0;
    if (!VXR_Configure(1, RATE, 0, reader->device)) {
        fprintf(stderr, "card %d: configure failed\n", reader->card);
        return;
    }
    if (!VXR_Start(reader->device)) {
        fprintf(stderr, "card %d: start failed\n", reader->card);
        VXR_Stop(reader->device);
        return;
    }
    reader->ok = 1;
    reader->lowest = INT16_MAX;
    reader->highest = INT16_MIN;
    while (!stop_asked(reader)) {
        if (!VXR_DataIn(samples, BLOCK, reader->device)) {
            fprintf(stderr, "card %d: read failed\n", reader->card);
            reader->ok = 0;
            break;
        }
        for (int i = 0; i < BLOCK; ++i) {
            if (samples[i] < reader->lowest)
                reader->lowest = samples[i];
            if (samples[i] > reader->highest)
                reader->highest = samples[i];
        }
        ++reader->blocks;
        /* Here a program hands the block to its window or its file. */
    }
    /* No read is waiting now, so the stop cannot leave one behind. */
    if (!VXR_Stop(reader->device)) {
        fprintf(stderr, "card %d: stop failed\n", reader->card);
        reader->ok = 0;
    }
}

#ifdef _WIN32
static DWORD WINAPI reader_thread(LPVOID reader) {
    read_until_asked_to_stop(reader);
    return 0;
}
#else
static void *reader_thread(void *reader) {
    read_until_asked_to_stop(reader);
    return NULL;
}
#endif

int main(int argc, char **argv) {
    static struct reader reader;
    reader.card = argc > 1 ? atoi(argv[1]) : 0;
    reader.device = VXR_OpenDevice(reader.card);
    if (reader.device == -1) {
        fprintf(stderr, "no card %d: is it plugged in and its driver installed?\n", reader.card);
        return 1;
    }

    /* The reader runs for half a second while this thread is free; then
     * this thread asks it to stop and waits until it has. */
#ifdef _WIN32
    HANDLE thread = CreateThread(NULL, 0, reader_thread, &reader, 0, NULL);
    int started = thread != NULL;
    if (started) {
        Sleep(500);
        ask_to_stop(&reader);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
#else
    pthread_t thread;
    int started = pthread_create(&thread, NULL, reader_thread, &reader) == 0;
    if (started) {
        const struct timespec half_a_second = {0, 500000000L};
        nanosleep(&half_a_second, NULL);
        ask_to_stop(&reader);
        pthread_join(thread, NULL);
    }
#endif
    if (!started)
        fprintf(stderr, "card %d: the reader thread did not start\n", reader.card);

    int ok = started && reader.ok;
    if (ok)
        printf("card %d: %ld blocks of %d samples on the reader thread, from %d to %d\n", reader.card, reader.blocks,
               BLOCK, reader.lowest, reader.highest);
    if (!VXR_CloseDevice(reader.device)) {
        fprintf(stderr, "card %d: close failed\n", reader.card);
        ok = 0;
    }
    return ok ? 0 : 1;
}
