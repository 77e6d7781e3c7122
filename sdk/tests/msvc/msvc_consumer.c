/* An application built the way an MSVC project builds one: compiled for the
 * MSVC ABI and linked with corvane.lib only, no C runtime. Against card 0 of
 * the simulated driver or of the simulation DLL it acquires a counter stream
 * and checks every sample, then the full-scale sine; it exits with 0 only
 * when every step gave what it should. */
#include <corvane.h>

/* No system headers either: the few system functions are declared here and
 * bound through the import library built from kernel32.def. */
#define STD_OUTPUT_HANDLE ((uint32_t)-11)
void *__stdcall GetStdHandle(uint32_t which);
int __stdcall WriteFile(void *file, const void *data, uint32_t size, uint32_t *written, void *overlapped);
void __stdcall ExitProcess(uint32_t code);

/* More than two full transfer requests of 32,512 samples, and past the
 * counter's wrap at 65,536. */
#define SAMPLE_COUNT 70000
#define GUARD_COUNT 64

/* Static, so that no stack probe is needed for it. */
static uint16_t samples[SAMPLE_COUNT + GUARD_COUNT];

static void write_text(const char *text) {
    uint32_t length = 0;
    uint32_t written = 0;
    while (text[length] != '\0')
        ++length;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void write_number(int32_t value) {
    char digits[16];
    int position = (int)sizeof digits - 1;
    /* Unsigned, so that the most negative value has a magnitude too. */
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    digits[position] = '\0';
    do {
        digits[--position] = (char)('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0)
        digits[--position] = '-';
    write_text(&digits[position]);
}

static int failures;

static void fail(const char *step, const char *what, int32_t got) {
    ++failures;
    write_text("FAIL ");
    write_text(step);
    write_text(": ");
    write_text(what);
    write_text(", got ");
    write_number(got);
    write_text("\n");
}

static void expect_success(const char *step, int32_t result) {
    if (result == 0)
        fail(step, "expected nonzero", result);
}

/* Never the counter's value at the same index, so an unwritten sample
 * cannot pass for a received one. */
static uint16_t fill_value(uint32_t index) { return (uint16_t)~index; }

static void fail_sample(uint32_t index, const char *what, uint16_t expected, uint16_t got) {
    ++failures;
    write_text("FAIL VXR_DataIn: sample ");
    write_number((int32_t)index);
    write_text(what);
    write_number(expected);
    write_text(", got ");
    write_number(got);
    write_text("\n");
}

/* The first wrong sample is reported; the rest would only repeat it. */
static void check_samples(void) {
    uint32_t i;
    for (i = 0; i < SAMPLE_COUNT; ++i) {
        if (samples[i] != (uint16_t)i) {
            fail_sample(i, " expected the counter ", (uint16_t)i, samples[i]);
            return;
        }
    }
    for (; i < SAMPLE_COUNT + GUARD_COUNT; ++i) {
        if (samples[i] != fill_value(i)) {
            fail_sample(i, " lies past the request, expected it untouched at ", fill_value(i), samples[i]);
            return;
        }
    }
}

/* Mode 1 at 48,000 samples per second: a full-scale sine of 48 samples per
 * period. */
#define SINE_PERIOD 48
#define SINE_COUNT 48000
#define FULL_SCALE 32767

static void check_sine(void) {
    const int16_t *sine = (const int16_t *)samples;
    int16_t lowest = sine[0], highest = sine[0];
    uint32_t i;
    for (i = 1; i < SINE_COUNT; ++i) {
        lowest = sine[i] < lowest ? sine[i] : lowest;
        highest = sine[i] > highest ? sine[i] : highest;
        if (i >= SINE_PERIOD && sine[i] != sine[i - SINE_PERIOD]) {
            fail_sample(i, " breaks the sine's period, expected ", (uint16_t)sine[i - SINE_PERIOD], (uint16_t)sine[i]);
            return;
        }
    }
    if (lowest != -FULL_SCALE)
        fail("sine", "expected a lowest sample of -32767", lowest);
    if (highest != FULL_SCALE)
        fail("sine", "expected a highest sample of 32767", highest);
}

static int run(void) {
    int32_t device;
    int32_t absent;
    uint32_t i;

    device = VXR_OpenDevice(0);
    if (device == -1) {
        fail("VXR_OpenDevice(0)", "expected a handle", device);
        return failures;
    }
    expect_success("VXR_Configure(0, 48000, 0)", VXR_Configure(0, 48000, 0, device));
    expect_success("VXR_Start", VXR_Start(device));
    for (i = 0; i < SAMPLE_COUNT + GUARD_COUNT; ++i)
        samples[i] = fill_value(i);
    expect_success("VXR_DataIn(70000)", VXR_DataIn(samples, SAMPLE_COUNT, device));
    check_samples();
    absent = VXR_OpenDevice(5);
    if (absent != -1) {
        fail("VXR_OpenDevice(5)", "expected -1", absent);
        VXR_CloseDevice(absent);
    }
    expect_success("VXR_Stop", VXR_Stop(device));
    expect_success("VXR_Configure(1, 48000, 0)", VXR_Configure(1, 48000, 0, device));
    expect_success("VXR_Start", VXR_Start(device));
    expect_success("VXR_DataIn(48000)", VXR_DataIn(samples, SINE_COUNT, device));
    check_sine();
    expect_success("VXR_Stop", VXR_Stop(device));
    expect_success("VXR_CloseDevice", VXR_CloseDevice(device));
    return failures;
}

void __stdcall consumer_entry(void) {
    if (run() != 0) {
        ExitProcess(1);
    } else {
        write_text("msvc consumer: all steps passed\n");
        ExitProcess(0);
    }
}
