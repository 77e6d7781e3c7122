/* Under Wine: makes a served card run in real time from its next start,
 * for a script that runs the recorder against it, and afterwards returns it
 * to its power-on pacing, saying how many bytes its FIFO dropped meanwhile.
 * Usage: pace_card CARD paced|reset */
#include "sim_client.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    HANDLE control;
    sim_journal journal;
    DWORD returned = 0;
    int paced;

    if (argc != 3 || (strcmp(argv[2], "paced") != 0 && strcmp(argv[2], "reset") != 0)) {
        fprintf(stderr, "usage: %s CARD paced|reset\n", argv[0]);
        return 2;
    }
    paced = strcmp(argv[2], "paced") == 0;
    control = sim_open_card((unsigned)atoi(argv[1]));
    if (control == INVALID_HANDLE_VALUE) {
        printf("FAIL card %s cannot be opened for test control: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    if (paced) {
        if (!sim_reset(control) || !sim_set_pacing(control, 1, 256 * 1024)) {
            printf("FAIL card %s cannot be made paced: error %lu\n", argv[1], GetLastError());
            CloseHandle(control);
            return 1;
        }
        printf("card %s paced\n", argv[1]);
    } else {
        memset(&journal, 0, sizeof journal);
        if (!sim_read_journal(control, &journal, &returned) || !sim_reset(control)) {
            printf("FAIL card %s cannot be reset: error %lu\n", argv[1], GetLastError());
            CloseHandle(control);
            return 1;
        }
        printf("dropped %llu\n", (unsigned long long)journal.dropped);
    }
    CloseHandle(control);
    return 0;
}
