/* Under Wine with the driver service running: the library's request
 * sequence against card 0, the fault script, the journal and the error
 * codes, as a Windows client of either bitness sees them. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sim_card.h"
#include "sim_client.h"
#include "sim_protocol.h"
#include "win_check.h"

typedef struct call {
    BOOL result;
    DWORD bytes;
    DWORD error;
} call;

static call request(HANDLE h, DWORD code, void *in, DWORD in_size, void *out, DWORD out_size) {
    call c;
    c.bytes = 0xEEEEEEEEu;
    SetLastError(0xEEEEu);
    c.result = DeviceIoControl(h, code, in, in_size, out, out_size, &c.bytes, NULL);
    c.error = c.result ? ERROR_SUCCESS : GetLastError();
    return c;
}

static call pipe_request(HANDLE h, DWORD code, DWORD pipe, void *out, DWORD out_size) {
    return request(h, code, &pipe, sizeof pipe, out, out_size);
}

static call command(HANDLE h, BYTE b0, BYTE b1, BYTE b2, BYTE b3) {
    BYTE block[SIM_COMMAND_BLOCK_SIZE] = {0};
    block[0] = b0;
    block[1] = b1;
    block[2] = b2;
    block[3] = b3;
    return pipe_request(h, SIM_REQUEST_PIPE_WRITE, SIM_PIPE_COMMAND, block, sizeof block);
}

static call read_data(HANDLE h, BYTE *out, DWORD length) {
    return pipe_request(h, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, out, length);
}

/* Compares bytes with the counter stream from offset on. */
static int matches_stream(const BYTE *bytes, DWORD length, unsigned long long offset) {
    sim_config counter = {SIM_MODE_COUNTER, 0, 0, SIM_SEED_DEFAULT};
    DWORD i;
    for (i = 0; i < length; ++i) {
        if (bytes[i] != sim_stream_byte(&counter, offset + i))
            return 0;
    }
    return 1;
}

/* The library swallows the preamble in two reads of half of it. */
#define PREAMBLE_HALF (SIM_PREAMBLE_SIZE / 2u)

static BYTE data[SIM_CHUNK_BYTES + 64];

static unsigned long long start_sequence(HANDLE h) {
    call c = command(h, SIM_COMMAND_CONFIGURE, 0x00, 0x64, 0x00);
    unsigned long long offset = 0;
    int i;
    CHECK(c.result && c.bytes == SIM_COMMAND_BLOCK_SIZE, "configure %d bytes %lu error %lu", c.result, c.bytes,
          c.error);
    c = command(h, SIM_COMMAND_START, 0, 0, 0);
    CHECK(c.result && c.bytes == SIM_COMMAND_BLOCK_SIZE, "start %d bytes %lu error %lu", c.result, c.bytes, c.error);
    for (i = 0; i < 2; ++i) {
        c = read_data(h, data, PREAMBLE_HALF);
        CHECK(c.result && c.bytes == PREAMBLE_HALF, "preamble read %d bytes %lu", c.result, c.bytes);
        CHECK(matches_stream(data, PREAMBLE_HALF, offset), "preamble half %d differs", i);
        offset += PREAMBLE_HALF;
    }
    c = read_data(h, data, SIM_CHUNK_BYTES);
    CHECK(c.result && c.bytes == SIM_CHUNK_BYTES, "chunk read %d bytes %lu", c.result, c.bytes);
    CHECK(matches_stream(data, SIM_CHUNK_BYTES, offset), "chunk differs from the counter, first sample %u",
          data[0] | data[1] << 8);
    return offset + SIM_CHUNK_BYTES;
}

static void check_faults(HANDLE h, unsigned long long offset) {
    sim_fault script[] = {
        {SIM_FAULT_SHORT, 100}, {SIM_FAULT_SHORT, 0}, {SIM_FAULT_FAIL, 0}, {SIM_FAULT_OVER_REPORT, 8}};
    call c = request(h, SIM_IOCTL_SET_FAULTS, script, sizeof script, NULL, 0);
    CHECK(c.result, "set faults error %lu", c.error);

    memset(data, 0xEE, sizeof data);
    c = read_data(h, data, 512);
    CHECK(c.result && c.bytes == 100, "short read %d bytes %lu", c.result, c.bytes);
    CHECK(matches_stream(data, 100, offset), "short read data differs");
    offset += 100;
    c = read_data(h, data, 512);
    CHECK(c.result && c.bytes == 0, "empty read %d bytes %lu", c.result, c.bytes);
    c = read_data(h, data, 512);
    CHECK(!c.result && c.error == ERROR_GEN_FAILURE, "failed read %d error %lu", c.result, c.error);

    /* Wine passes an over-reported count on to the caller but copies no
     * byte beyond the buffer. */
    memset(data, 0xEE, sizeof data);
    c = read_data(h, data, 512);
    printf("over-report of 8 on a 512-byte read: result %d bytes %lu error %lu, byte after the buffer 0x%02X\n",
           c.result, c.bytes, c.error, data[512]);
    CHECK(c.result, "over-reported read error %lu", c.error);
    CHECK(c.bytes == 520, "over-reported read bytes %lu", c.bytes);
    CHECK(matches_stream(data, 512, offset), "over-reported read data differs");
    CHECK(data[512] == 0xEE && data[519] == 0xEE, "bytes beyond the buffer 0x%02X..0x%02X", data[512], data[519]);
    offset += 512;

    c = read_data(h, data, 1000);
    CHECK(c.result && c.bytes == 1000 && matches_stream(data, 1000, offset), "read after faults %d bytes %lu", c.result,
          c.bytes);
}

static void check_journal(HANDLE h) {
    static sim_journal journal;
    const sim_journal_entry *configure = &journal.entries[0];
    call c;
    memset(&journal, 0xEE, sizeof journal);
    c = request(h, SIM_IOCTL_READ_JOURNAL, NULL, 0, &journal, sizeof journal);
    CHECK(c.result && c.bytes == SIM_JOURNAL_HEADER_SIZE + journal.count * sizeof(sim_journal_entry),
          "journal %d bytes %lu", c.result, c.bytes);
    /* configure, start, 3 start-up reads, 4 faulted reads, 1 read after */
    CHECK(journal.total == 10 && journal.count == 10, "journal total %u count %u", journal.total, journal.count);
    CHECK(configure->code == SIM_REQUEST_PIPE_WRITE && configure->pipe == SIM_PIPE_COMMAND && configure->length == 16 &&
              configure->head[2] == 0x64,
          "configure entry code 0x%X pipe %u length %u head[2] 0x%02X", configure->code, configure->pipe,
          configure->length, configure->head[2]);
    CHECK(journal.entries[8].reported == 520 && journal.entries[8].delivered == 512,
          "over-report entry reported %u delivered %u", journal.entries[8].reported, journal.entries[8].delivered);
}

static void check_errors(HANDLE h) {
    BYTE two[2];
    call c = read_data(h, NULL, 0);
    CHECK(c.result && c.bytes == 0, "zero-length read %d bytes %lu error %lu", c.result, c.bytes, c.error);
    c = pipe_request(h, 0x222052u, SIM_PIPE_DATA, two, sizeof two);
    CHECK(!c.result && c.error == ERROR_INVALID_FUNCTION, "unknown code %d error %lu", c.result, c.error);
    c = pipe_request(h, SIM_REQUEST_PIPE_READ, SIM_PIPE_COMMAND, two, sizeof two);
    CHECK(!c.result && c.error == ERROR_INVALID_PARAMETER, "wrong pipe %d error %lu", c.result, c.error);
    c = command(h, SIM_COMMAND_STOP, 0, 0, 0);
    CHECK(c.result, "stop error %lu", c.error);
    c = read_data(h, two, sizeof two);
    CHECK(!c.result && c.error == ERROR_NOT_READY, "read while stopped %d error %lu", c.result, c.error);
}

/* The transient signal of mode 0, option 3, 7,000 samples/s: from the seed
 * set by test control, then from the power-on seed after a reset. */
static void check_transient_stream(HANDLE h, uint32_t seed) {
    const sim_config config = {SIM_MODE_COUNTER, 7, 3, seed};
    unsigned long long offset = 0;
    DWORD i;
    call c = command(h, SIM_COMMAND_CONFIGURE, 0x00, 0x07, 0x03);
    CHECK(c.result, "configure for the transient signal error %lu", c.error);
    c = command(h, SIM_COMMAND_START, 0, 0, 0);
    CHECK(c.result, "start for the transient signal error %lu", c.error);
    for (i = 0; i < 3; ++i) {
        DWORD length = i == 0 ? SIM_PREAMBLE_SIZE : SIM_CHUNK_BYTES;
        DWORD at;
        c = read_data(h, data, length);
        CHECK(c.result && c.bytes == length, "transient read %d bytes %lu", c.result, c.bytes);
        for (at = 0; at < length && data[at] == sim_stream_byte(&config, offset + at); ++at) {
        }
        CHECK(at == length, "seed %u: stream byte %llu is 0x%02X", seed, offset + at, data[at]);
        offset += length;
    }
}

static void check_seed(HANDLE h, uint32_t power_on_seed) {
    call c;
    CHECK(sim_set_seed(h, 0x89ABCDEFu), "set seed error %lu", GetLastError());
    check_transient_stream(h, 0x89ABCDEFu);
    c = request(h, SIM_IOCTL_RESET, NULL, 0, NULL, 0);
    CHECK(c.result, "reset error %lu", c.error);
    check_transient_stream(h, power_on_seed);
}

/* The seed the cards were started with is the argument, 0 unless given. */
int main(int argc, char **argv) {
    uint32_t power_on_seed = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 10) : SIM_SEED_DEFAULT;
    HANDLE h = sim_open_card(0), absent = sim_open_card(5);
    call c;
    CHECK(h != INVALID_HANDLE_VALUE, "open card 0 error %lu", GetLastError());
    CHECK(absent == INVALID_HANDLE_VALUE, "card 5 opened");
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    c = request(h, SIM_IOCTL_RESET, NULL, 0, NULL, 0);
    CHECK(c.result, "reset error %lu", c.error);

    check_faults(h, start_sequence(h));
    check_journal(h);
    check_errors(h);
    check_seed(h, power_on_seed);
    CHECK(CloseHandle(h), "close error %lu", GetLastError());
    printf("%s: %d failures\n", sizeof(void *) == 8 ? "64-bit client" : "32-bit client", failures);
    return failures != 0;
}
