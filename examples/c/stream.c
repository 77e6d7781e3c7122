/* Streams a card for about a second through the streaming library, which
 * reads it on a thread of its own, and sums up the blocks taken.
 *
 *   corvane_stream_example [library [card]]
 *
 * library: the corvane.dll to read through (default: the one beside the
 * program on Windows, the SDK's libcorvane.so on Linux); card: default 0.
 * Exits with 0 when the stream ran without a loss, 1 otherwise. */
#include <corvane_stream.h>

#include <stdio.h>
#include <stdlib.h>

#define RATE 48000

int main(int argc, char **argv) {
    const char *library = argc > 1 ? argv[1] : CORVANE_EXAMPLE_LIBRARY;
    const int card = argc > 2 ? atoi(argv[2]) : 0;
    corvane_stream *stream = NULL;
    char message[512];
    /* Mode 1, 48,000 frames per second, option 0, one channel, the default
     * block (a quarter of a second at most) and ring (4 seconds). */
    if (corvane_stream_open(library, card, 1, RATE, 0, 1, 0, 0, 0, &stream, message, sizeof message) !=
        CORVANE_STREAM_OK) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    const int32_t capacity = corvane_stream_block_frames(stream) * corvane_stream_channels(stream);
    int16_t *block = malloc(2 * (size_t)capacity);
    int blocks = 0;
    int16_t lowest = 0, highest = 0;
    int64_t frames_taken = 0;
    int ok = block != NULL;
    while (ok && frames_taken < RATE) {
        int32_t frames = 0;
        const int32_t got = corvane_stream_take(stream, block, capacity, 1000, &frames, NULL);
        if (got == CORVANE_STREAM_BLOCK_AFTER_LOSS) {
            fprintf(stderr, "card %d: samples lost before frame %lld\n", card, (long long)frames_taken);
        } else if (got != CORVANE_STREAM_OK) {
            fprintf(stderr, "card %d: no block (%d)\n", card, (int)got);
            ok = 0;
            break;
        }
        for (int32_t i = 0; i < frames; ++i) {
            if (frames_taken + i == 0 || block[i] < lowest) {
                lowest = block[i];
            }
            if (frames_taken + i == 0 || block[i] > highest) {
                highest = block[i];
            }
        }
        frames_taken += frames;
        ++blocks;
    }
    const int64_t lost = corvane_stream_samples_lost(stream);
    if (corvane_stream_close(stream) != CORVANE_STREAM_OK) {
        fprintf(stderr, "card %d: stopping or closing failed\n", card);
        ok = 0;
    }
    free(block);
    if (ok) {
        printf("card %d: %d blocks, %lld frames, from %d to %d, %lld samples lost\n", card, blocks,
               (long long)frames_taken, lowest, highest, (long long)lost);
    }
    return ok && lost == 0 ? 0 : 1;
}
