#include "sim_client.h"

#include "sim_protocol.h"

#include <stddef.h>

HANDLE sim_open_card(unsigned card) {
    char name[SIM_DEVICE_NAME_CAPACITY];
    sim_device_name(SIM_PROGRAM_NAME_PREFIX, card, name);
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
}

BOOL sim_reset(HANDLE card) {
    DWORD returned = 0;
    return DeviceIoControl(card, SIM_IOCTL_RESET, NULL, 0, NULL, 0, &returned, NULL);
}

BOOL sim_set_faults(HANDLE card, const sim_fault *faults, uint32_t count) {
    DWORD returned = 0;
    /* An input buffer the system only reads, whatever its declared type. */
    return DeviceIoControl(card, SIM_IOCTL_SET_FAULTS, (void *)faults, (DWORD)(count * sizeof(sim_fault)), NULL, 0,
                           &returned, NULL);
}

BOOL sim_set_pacing(HANDLE card, uint32_t paced, uint32_t fifo_bytes) {
    sim_pacing pacing;
    DWORD returned = 0;
    pacing.paced = paced;
    pacing.fifo_bytes = fifo_bytes;
    return DeviceIoControl(card, SIM_IOCTL_SET_PACING, &pacing, sizeof pacing, NULL, 0, &returned, NULL);
}

BOOL sim_set_seed(HANDLE card, uint32_t seed) {
    DWORD returned = 0;
    return DeviceIoControl(card, SIM_IOCTL_SET_SEED, &seed, sizeof seed, NULL, 0, &returned, NULL);
}

BOOL sim_read_journal(HANDLE card, sim_journal *journal, DWORD *returned) {
    return DeviceIoControl(card, SIM_IOCTL_READ_JOURNAL, NULL, 0, journal, sizeof *journal, returned, NULL);
}

BOOL sim_read_opens(HANDLE card, sim_opens *opens) {
    DWORD returned = 0;
    return DeviceIoControl(card, SIM_IOCTL_READ_OPENS, NULL, 0, opens, sizeof *opens, &returned, NULL) &&
           returned == sizeof *opens;
}
