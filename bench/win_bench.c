/* Each library function against the same requests made by hand, on card 0
 * of the simulated driver under Wine: the two are timed in turn, many
 * times, and compared by their medians and by their best rounds (the best
 * round is the one least disturbed by the rest of the machine). Prints one
 * line per operation.
 * Usage: win_bench [rounds]   (default 31) */
#include <windows.h>

#include <corvane.h>

#include "sim_protocol.h"
#include "raw_requests.h"

#include <stdio.h>
#include <stdlib.h>

#define LARGEST_COUNT 4194304
#define MOST_ROUNDS 101

static uint8_t buffer[SIM_SAMPLE_SIZE * LARGEST_COUNT];
/* Writable, as the block travels as an output buffer, which Wine copies back. */
static uint8_t configure_block[SIM_COMMAND_BLOCK_SIZE] = {SIM_COMMAND_CONFIGURE, 16 * 2 + 1, 232, 3};

typedef struct operation {
    const char *name;
    int32_t count; /* samples, for the reads */
    int32_t calls; /* per timed round: enough for the clock to resolve */
} operation;

static const operation operations[] = {
    {"Configure", 0, 50},
    {"Stop", 0, 50},
    {"Start", 0, 20},
    {"DataIn/256", 256, 50},
    {"DataIn/32512", 32512, 10},
    {"DataIn/1000000", 1000000, 2},
    {"DataIn/4194304", 4194304, 1},
};

static int32_t library_device;
static HANDLE raw_device;

static int call(const operation *op, int library) {
    switch (op->name[0]) {
    case 'C':
        return library ? VXR_Configure(2, 488000, 3, library_device) != 0 : raw_configure(raw_device, configure_block);
    case 'S':
        if (op->name[2] == 'a')
            return library ? VXR_Start(library_device) != 0 : raw_start(raw_device);
        return library ? VXR_Stop(library_device) != 0 : raw_stop(raw_device);
    default:
        return library ? VXR_DataIn(buffer, op->count, library_device) != 0
                       : raw_read(raw_device, buffer, SIM_SAMPLE_SIZE * (uint32_t)op->count);
    }
}

/* Seconds for one round of calls, or a negative value when a call failed. */
static double timed_round(const operation *op, int library) {
    LARGE_INTEGER frequency, start, end;
    int32_t i;
    int succeeded = 1;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (i = 0; i < op->calls; ++i)
        succeeded &= call(op, library) != 0;
    QueryPerformanceCounter(&end);
    if (!succeeded)
        return -1.0;
    return (double)(end.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
}

static int by_value(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    int rounds = argc >= 2 ? atoi(argv[1]) : 31;
    double library_times[MOST_ROUNDS], raw_times[MOST_ROUNDS];
    size_t o;
    if (rounds < 1 || rounds > MOST_ROUNDS) {
        fprintf(stderr, "usage: win_bench [rounds, 1 to %d]\n", MOST_ROUNDS);
        return 2;
    }
    library_device = VXR_OpenDevice(0);
    raw_device = raw_open(0);
    if (library_device == -1 || raw_device == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open card 0: is the simulated card served (scripts/simcard.sh start)?\n");
        return 1;
    }
    printf("%-16s %12s %12s %13s %11s\n", "operation", "library us", "raw us", "median ratio", "best ratio");
    for (o = 0; o < sizeof operations / sizeof operations[0]; ++o) {
        const operation *op = &operations[o];
        double library_median, raw_median;
        int r;
        for (r = 0; r < rounds; ++r) {
            library_times[r] = timed_round(op, 1);
            raw_times[r] = timed_round(op, 0);
            if (library_times[r] < 0 || raw_times[r] < 0) {
                fprintf(stderr, "%s: a call failed\n", op->name);
                return 1;
            }
        }
        qsort(library_times, (size_t)rounds, sizeof library_times[0], by_value);
        qsort(raw_times, (size_t)rounds, sizeof raw_times[0], by_value);
        library_median = library_times[rounds / 2] * 1e6 / op->calls;
        raw_median = raw_times[rounds / 2] * 1e6 / op->calls;
        printf("%-16s %12.1f %12.1f %13.4f %11.4f\n", op->name, library_median, raw_median, library_median / raw_median,
               library_times[0] / raw_times[0]);
        fflush(stdout);
    }
    VXR_CloseDevice(library_device);
    CloseHandle(raw_device);
    return 0;
}
