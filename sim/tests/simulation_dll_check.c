/* Runs beside the simulation DLL in a Wine prefix where no card's driver is
 * loaded: the six functions serve cards 0 and 1 from inside the DLL, each
 * card with a stream of its own in real time, a failed open sets the last
 * error, and the DLL's version resource says what it is. Exits with 0 when
 * every check passed. */
#include <corvane.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "sim_card.h"
#include "sim_transients.h"
#include "sim_protocol.h"
#include "win_check.h"

/* The system itself has no card: what the DLL serves comes from inside it. */
static void check_no_driver(void) {
    char name[SIM_DEVICE_NAME_CAPACITY];
    HANDLE system_card;
    sim_device_name(SIM_PROGRAM_NAME_PREFIX, 0, name);
    system_card = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    CHECK(system_card == INVALID_HANDLE_VALUE, "a driver serves %s in this prefix", name);
    if (system_card != INVALID_HANDLE_VALUE)
        CloseHandle(system_card);
}

/* The string `name` of the resource's one translation, 0x409 with code page
 * 1200, or "" when it has none. */
static const char *version_string(const void *data, const char *name) {
    char key[96];
    char *text = NULL;
    UINT length = 0;
    wsprintfA(key, "\\StringFileInfo\\040904b0\\%s", name);
    if (!VerQueryValueA(data, key, (void **)&text, &length) || length == 0)
        return "";
    return text;
}

/* What a program or a person checking the loaded DLL sees: "simulation" in
 * its description, product name and comments, and a file version of its
 * own, 1 in the last part where the real DLL has 0. */
static void check_version_resource(void) {
    const char *bitness = sizeof(void *) == 8 ? "(64-bit)" : "(32-bit)";
    static char data[8192];
    char path[MAX_PATH] = "";
    DWORD ignored = 0;
    DWORD size;
    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    const char *names[] = {"FileDescription", "ProductName", "Comments"};
    size_t i;

    CHECK(GetModuleFileNameA(GetModuleHandleA("corvane.dll"), path, MAX_PATH) > 0, "corvane.dll is not loaded");
    printf("loaded %s\n", path);
    size = GetFileVersionInfoSizeA(path, &ignored);
    CHECK(size > 0 && size <= sizeof data, "version resource of %lu bytes", (unsigned long)size);
    if (size == 0 || size > sizeof data || !GetFileVersionInfoA(path, 0, size, data))
        return;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        const char *text = version_string(data, names[i]);
        printf("%s %s\n", names[i], text);
        CHECK(strstr(text, "simulation") != NULL, "the %s does not say it is the simulation", names[i]);
    }
    CHECK(strstr(version_string(data, "FileDescription"), bitness) != NULL, "the description lacks %s", bitness);
    CHECK(strcmp(version_string(data, "FileVersion"), CORVANE_VERSION "-simulation") == 0, "file version %s",
          version_string(data, "FileVersion"));
    CHECK(strcmp(version_string(data, "ProductVersion"), CORVANE_VERSION) == 0, "product version %s",
          version_string(data, "ProductVersion"));
    CHECK(strcmp(version_string(data, "LegalCopyright"), CORVANE_COPYRIGHT) == 0, "copyright %s",
          version_string(data, "LegalCopyright"));
    if (!VerQueryValueA(data, "\\", (void **)&fixed, &length) || length < sizeof *fixed) {
        CHECK(0, "no fixed file information");
        return;
    }
    CHECK(LOWORD(fixed->dwFileVersionLS) == 1 && LOWORD(fixed->dwProductVersionLS) == 0,
          "file version's last part %u, product version's %u", LOWORD(fixed->dwFileVersionLS),
          LOWORD(fixed->dwProductVersionLS));
}

/* A failed open leaves the system's error of the missing device, as the real
 * library's does; a number outside 0 to 9 tries no open and leaves it. */
static void check_last_error(void) {
    SetLastError(0xC0DE);
    CHECK(VXR_OpenDevice(2) == -1, "card 2 opens");
    CHECK(GetLastError() == ERROR_FILE_NOT_FOUND, "last error %lu after opening card 2", GetLastError());
    SetLastError(0xC0DE);
    CHECK(VXR_OpenDevice(10) == -1, "card 10 opens");
    CHECK(GetLastError() == 0xC0DE, "last error %lu after opening card 10", GetLastError());
}

static void check_cards_present(void) {
    int32_t number;
    for (number = -1; number <= (int32_t)SIM_CARD_COUNT; ++number) {
        const int32_t device = VXR_OpenDevice(number);
        const int present = number == 0 || number == 1;
        CHECK((device != -1) == present, "VXR_OpenDevice(%ld) gave %ld", (long)number, (long)device);
        if (device != -1)
            CHECK(VXR_CloseDevice(device) != 0, "closing card %ld", (long)number);
    }
}

/* More than two full transfer requests of 32,512 samples each. */
#define SAMPLE_COUNT 70000
static int16_t samples[SAMPLE_COUNT];

/* Reads count samples and compares them with the stream from sample first on. */
static void check_read(int32_t device, const sim_config *config, uint32_t first, uint32_t count) {
    uint32_t i;
    CHECK(VXR_DataIn(samples, (int32_t)count, device) != 0, "reading %lu samples", (unsigned long)count);
    for (i = 0; i < count; ++i) {
        const int16_t expected = (int16_t)sim_sample(config, first + i);
        if (samples[i] != expected) {
            CHECK(0, "mode %lu sample %lu is %d, expected %d", (unsigned long)config->mode, (unsigned long)(first + i),
                  samples[i], expected);
            return;
        }
    }
}

static void check_extremes(uint32_t count, int16_t lowest, int16_t highest) {
    int16_t low = samples[0], high = samples[0];
    uint32_t i;
    for (i = 1; i < count; ++i) {
        low = samples[i] < low ? samples[i] : low;
        high = samples[i] > high ? samples[i] : high;
    }
    CHECK(low == lowest && high == highest, "samples from %d to %d, expected %d to %d", low, high, lowest, highest);
}

/* Card 0 streams the sine while card 1 streams the counter; reads of the two
 * alternate, and each card's stream goes on where its last read ended. */
static void check_streams(void) {
    const sim_config sine = {SIM_MODE_SINE, 48, 0, SIM_SEED_DEFAULT};
    const sim_config counter = {SIM_MODE_COUNTER, 48, 0, SIM_SEED_DEFAULT};
    const int32_t card0 = VXR_OpenDevice(0);
    const int32_t card1 = VXR_OpenDevice(1);
    CHECK(card0 != -1 && card1 != -1, "cards 0 and 1 open as %ld and %ld", (long)card0, (long)card1);
    if (card0 == -1 || card1 == -1)
        return;
    CHECK(VXR_Configure(1, 48000, 0, card0) != 0, "configuring card 0");
    CHECK(VXR_Configure(0, 48000, 0, card1) != 0, "configuring card 1");
    CHECK(VXR_Start(card0) != 0, "starting card 0");
    CHECK(VXR_Start(card1) != 0, "starting card 1");

    check_read(card1, &counter, 0, 1000);
    check_read(card0, &sine, 0, 48000);
    check_extremes(48000, -SIM_FULL_SCALE, SIM_FULL_SCALE);
    check_read(card1, &counter, 1000, SAMPLE_COUNT);
    check_read(card0, &sine, 48000, 100);

    CHECK(VXR_Stop(card0) != 0, "stopping card 0");
    CHECK(VXR_DataIn(samples, 1, card0) == 0, "card 0 still streams after its stop");
    check_read(card1, &counter, 1000 + SAMPLE_COUNT, 10);
    CHECK(VXR_Stop(card1) != 0, "stopping card 1");
    CHECK(VXR_CloseDevice(card0) != 0, "closing card 0");
    CHECK(VXR_CloseDevice(card1) != 0, "closing card 1");
    CHECK(VXR_Configure(1, 48000, 0, card0) == 0, "a closed handle still configures its card");
    /* As the real DLL, whose CloseHandle takes -1 for the process itself. */
    CHECK(VXR_CloseDevice(-1) != 0, "closing -1 gave 0");
    CHECK(VXR_CloseDevice(-1) == CloseHandle(GetCurrentProcess()), "closing -1 differs from the system's close");
}

/* Mode 0 with option 2 is the transient signal of two channels: a second
 * of it holds bursts, each as the card model makes it. */
static void check_transients(void) {
    const sim_config transients = {SIM_MODE_COUNTER, 48, 2, SIM_SEED_DEFAULT};
    const int32_t card = VXR_OpenDevice(0);
    uint64_t bursts;
    uint32_t beyond_floor = 0;
    uint32_t i;
    CHECK(card != -1, "card 0 opens");
    if (card == -1)
        return;
    CHECK(VXR_Configure(0, 48000, 2, card) != 0, "configuring card 0 for the transient signal");
    CHECK(VXR_Start(card) != 0, "starting card 0");
    check_read(card, &transients, 0, 48000);
    bursts = sim_transients_between(&transients, 0, 24000, NULL, 0);
    for (i = 0; i < 48000; ++i)
        beyond_floor += samples[i] > SIM_TRANSIENT_FLOOR || samples[i] < -SIM_TRANSIENT_FLOOR;
    CHECK(bursts > 0 && beyond_floor > 0, "%lu bursts, %lu samples beyond the floor", (unsigned long)bursts,
          (unsigned long)beyond_floor);
    CHECK(VXR_Stop(card) != 0, "stopping card 0");
    CHECK(VXR_CloseDevice(card) != 0, "closing card 0");
}

/* The cards run in real time: half a second of samples cannot arrive
 * sooner than half a second after the start. */
static void check_real_time(void) {
    const int32_t card = VXR_OpenDevice(0);
    LARGE_INTEGER frequency, started, done;
    double seconds;
    CHECK(card != -1, "card 0 opens");
    if (card == -1)
        return;
    QueryPerformanceFrequency(&frequency);
    CHECK(VXR_Configure(0, 48000, 0, card) != 0, "configuring card 0");
    QueryPerformanceCounter(&started);
    CHECK(VXR_Start(card) != 0, "starting card 0");
    CHECK(VXR_DataIn(samples, 24000, card) != 0, "reading 24000 samples");
    QueryPerformanceCounter(&done);
    seconds = (double)(done.QuadPart - started.QuadPart) / (double)frequency.QuadPart;
    printf("24000 samples at 48000 samples/s took %.3f s\n", seconds);
    CHECK(seconds >= 0.45, "24000 samples at 48000 samples/s arrived in %.3f s", seconds);
    CHECK(VXR_Stop(card) != 0, "stopping card 0");
    CHECK(VXR_CloseDevice(card) != 0, "closing card 0");
}

int main(void) {
    check_no_driver();
    check_version_resource();
    check_last_error();
    check_cards_present();
    check_streams();
    check_transients();
    check_real_time();
    if (failures != 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("simulation DLL: all checks passed\n");
    return 0;
}
