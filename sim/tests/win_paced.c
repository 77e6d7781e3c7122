/* Under Wine with the driver service running: card 0, unpaced as the
 * service is told, made paced by test control keeps its rate at the top
 * rate with the library's 65,024-byte reads, waits for the bytes a read
 * asks, drops what its full FIFO cannot take and shows the gap in the
 * counter, a waiting read holds up no other request and outlives a stop,
 * and requests beside the reads the driver's thread completes all end.
 * Prints how much faster than the card a reader can go. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "sim_client.h"
#include "sim_protocol.h"
#include "win_check.h"

static double seconds(void) {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart / (double)frequency.QuadPart;
}

/* Succeeds when the card served all size bytes; a short count is the error
 * ERROR_BAD_LENGTH. */
static BOOL request(HANDLE h, DWORD code, DWORD pipe, void *out, DWORD size, DWORD *error) {
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, code, &pipe, sizeof pipe, out, size, &returned, NULL);
    *error = ok ? (returned == size ? ERROR_SUCCESS : ERROR_BAD_LENGTH) : GetLastError();
    return ok && returned == size;
}

static BOOL command(HANDLE h, BYTE code, unsigned rate_k) {
    BYTE block[SIM_COMMAND_BLOCK_SIZE] = {0};
    DWORD error;
    block[0] = code;
    block[1] = (BYTE)(rate_k >> 8);
    block[2] = (BYTE)rate_k;
    return request(h, SIM_REQUEST_PIPE_WRITE, SIM_PIPE_COMMAND, block, sizeof block, &error);
}

static BOOL read_data(HANDLE h, BYTE *out, DWORD length, DWORD *error) {
    return request(h, SIM_REQUEST_PIPE_READ, SIM_PIPE_DATA, out, length, error);
}

static unsigned sample_at(const BYTE *bytes, DWORD at) { return bytes[at] | bytes[at + 1] << 8; }

/* The offset of the first sample that breaks the counter from first on, or
 * length when none does. */
static DWORD counter_break(const BYTE *bytes, DWORD length, unsigned first) {
    DWORD at;
    for (at = 0; at < length; at += 2) {
        if (sample_at(bytes, at) != ((first + at / 2) & 0xFFFFu))
            return at;
    }
    return length;
}

static unsigned long long dropped(HANDLE h) {
    static sim_journal journal;
    DWORD returned = 0;
    journal.dropped = ~0ull;
    CHECK(sim_read_journal(h, &journal, &returned), "journal error %lu", GetLastError());
    return journal.dropped;
}

static BYTE data[2 * 65536];

/* Paced, counter mode at rate_k thousand samples/s, preamble read. */
static void start_paced(HANDLE h, uint32_t fifo_bytes, unsigned rate_k) {
    DWORD error;
    CHECK(sim_reset(h), "reset error %lu", GetLastError());
    CHECK(sim_set_pacing(h, 1, fifo_bytes), "pacing error %lu", GetLastError());
    CHECK(command(h, SIM_COMMAND_CONFIGURE, rate_k), "configure");
    CHECK(command(h, SIM_COMMAND_START, 0), "start");
    CHECK(read_data(h, data, SIM_PREAMBLE_SIZE, &error), "preamble error %lu", error);
}

/* A read done t after the start got no sample the card had not made: its
 * count over t is at most the rate, and close to it for a read that came as
 * its bytes were made. The best of those over the second half of a second
 * is the rate measured, as a late wake-up can only lower one of them. */
static void check_rate_at_the_top(HANDLE h) {
    unsigned long long samples = 0;
    double before_start = seconds(), elapsed = 0, rate = 0;
    DWORD error;
    unsigned broken = 0;
    start_paced(h, SIM_FIFO_DEFAULT_BYTES, 1000);
    while (elapsed < 1.0) {
        if (!read_data(h, data, SIM_CHUNK_BYTES, &error)) {
            CHECK(0, "chunk error %lu", error);
            return;
        }
        elapsed = seconds() - before_start;
        broken += counter_break(data, SIM_CHUNK_BYTES, (unsigned)samples) != SIM_CHUNK_BYTES;
        samples += (SIM_CHUNK_BYTES / SIM_SAMPLE_SIZE);
        if (elapsed >= 0.5 && samples / elapsed > rate)
            rate = samples / elapsed;
    }
    printf("1,000,000 samples/s, 65,024-byte reads: %.0f samples/s measured over %.3f s\n", rate, elapsed);
    CHECK(rate > 990000.0 && rate < 1010000.0, "rate %.0f", rate);
    CHECK(broken == 0, "%u chunks broke the counter", broken);
    CHECK(dropped(h) == 0, "dropped %llu bytes", dropped(h));
}

/* Reads that find their bytes made: what a request costs against the
 * 32.5 ms in which the card makes one chunk at the top rate. */
static void report_headroom(HANDLE h) {
    const int chunks = 15;
    double begin, cost;
    DWORD error;
    int i;
    start_paced(h, 64u << 20, 1000);
    Sleep(600);
    begin = seconds();
    for (i = 0; i < chunks; ++i)
        CHECK(read_data(h, data, SIM_CHUNK_BYTES, &error), "chunk error %lu", error);
    cost = (seconds() - begin) / chunks;
    printf("a 65,024-byte read of made bytes takes %.3f ms: %.0f times the card's top rate\n", cost * 1e3,
           (SIM_CHUNK_BYTES / SIM_SAMPLE_SIZE) / 1e6 / cost);
}

static void check_read_waits(HANDLE h) {
    double before = seconds(), waited;
    DWORD error;
    start_paced(h, SIM_FIFO_DEFAULT_BYTES, 1);
    CHECK(read_data(h, data, 200, &error), "read error %lu", error);
    waited = seconds() - before;
    /* 100 samples at 1,000 samples/s; the driver's clock may differ from
     * this one by its resolution. */
    CHECK(waited >= 0.099 && waited < 2.1, "100 samples came after %.3f s", waited);
    CHECK(counter_break(data, 200, 0) == 200, "counter broken at byte %lu", counter_break(data, 200, 0));
}

static void check_overflow(HANDLE h) {
    const DWORD fifo = 65536;
    unsigned long long lost;
    unsigned after_gap;
    DWORD error;
    start_paced(h, fifo, 1000);
    Sleep(100);
    CHECK(dropped(h) > 0, "nothing dropped in 100 ms with a 32 ms FIFO");
    CHECK(read_data(h, data, fifo, &error), "read of the full FIFO error %lu", error);
    CHECK(counter_break(data, fifo, 0) == fifo, "the FIFO's samples broke at byte %lu", counter_break(data, fifo, 0));
    CHECK(read_data(h, data, 4, &error), "read after the gap error %lu", error);
    lost = dropped(h);
    after_gap = sample_at(data, 0);
    CHECK(after_gap == (unsigned)((fifo / 2 + lost / 2) & 0xFFFFu), "sample %u after the gap, %llu bytes dropped",
          after_gap, lost);
    CHECK(sample_at(data, 2) == ((after_gap + 1) & 0xFFFFu), "sample %u after %u", sample_at(data, 2), after_gap);
}

typedef struct waiting_read {
    HANDLE card;
    BOOL ok;
    DWORD error;
    BYTE chunk[SIM_CHUNK_BYTES];
} waiting_read;

static DWORD WINAPI read_a_chunk(void *context) {
    waiting_read *w = (waiting_read *)context;
    w->ok = read_data(w->card, w->chunk, sizeof w->chunk, &w->error);
    return 0;
}

/* A read waiting half a minute for its bytes leaves its card and the others
 * to other requests; a stop does not end it, and it takes the bytes of the
 * card's next stream. */
static void check_waiting_read_outlives_a_stop(HANDLE h) {
    HANDLE controller = sim_open_card(0), other = sim_open_card(1), thread;
    static waiting_read w;
    DWORD error, waited;
    double asked;
    start_paced(h, SIM_FIFO_DEFAULT_BYTES, 1);
    w.card = h;
    thread = CreateThread(NULL, 0, read_a_chunk, &w, 0, NULL);
    Sleep(100);

    asked = seconds();
    dropped(controller);
    CHECK(command(other, SIM_COMMAND_START, 0) && command(other, SIM_COMMAND_STOP, 0), "card 1 commands");
    CHECK(seconds() - asked < 2.0, "other requests took %.3f s beside a waiting read", seconds() - asked);

    CHECK(command(controller, SIM_COMMAND_STOP, 0), "stop");
    waited = WaitForSingleObject(thread, 500);
    CHECK(waited == WAIT_TIMEOUT, "the waiting read ended on the stop: ok %d error %lu", w.ok, w.error);
    CHECK(!read_data(controller, data, 2, &error) && error == ERROR_NOT_READY, "the next read gave error %lu", error);
    CHECK(command(controller, SIM_COMMAND_CONFIGURE, 1000) && command(controller, SIM_COMMAND_START, 0), "restart");
    CHECK(WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0, "the waiting read went on after the restart");
    CloseHandle(thread);
    CHECK(w.ok, "the waiting read failed after the restart, error %lu", w.error);
    CHECK(w.chunk[0] == 0xA5 && counter_break(w.chunk + SIM_PREAMBLE_SIZE, SIM_CHUNK_BYTES - SIM_PREAMBLE_SIZE, 0) ==
                                    SIM_CHUNK_BYTES - SIM_PREAMBLE_SIZE,
          "the waiting read did not get the new stream from its start");
    CHECK(command(controller, SIM_COMMAND_STOP, 0), "stop after the restart");
    CHECK(sim_reset(other), "card 1 reset error %lu", GetLastError());
    CloseHandle(controller);
    CloseHandle(other);
}

typedef struct busy_client {
    HANDLE card;
    double until;
    volatile LONG stop;
    unsigned long requests;
    unsigned long failures;
    DWORD error;
} busy_client;

static DWORD WINAPI read_chunks(void *context) {
    static BYTE chunk[SIM_CHUNK_BYTES];
    busy_client *c = (busy_client *)context;
    while (!c->stop) {
        DWORD error;
        ++c->requests;
        if (!read_data(c->card, chunk, sizeof chunk, &error)) {
            ++c->failures;
            c->error = error;
            return 0;
        }
    }
    return 0;
}

static DWORD WINAPI read_journals(void *context) {
    static sim_journal journal;
    busy_client *c = (busy_client *)context;
    while (seconds() < c->until) {
        DWORD returned;
        ++c->requests;
        if (!sim_read_journal(c->card, &journal, &returned)) {
            ++c->failures;
            c->error = GetLastError();
        }
    }
    return 0;
}

/* A thread that waits for the card's bytes while another sends requests to
 * the same card: the driver's thread, completing the reads, and the
 * dispatch of the requests take the card's lock in turn for a second. A
 * lock that fails to pass between them stops every request of the driver:
 * false then, as no later request would end. */
static BOOL check_requests_beside_completions(HANDLE h) {
    HANDLE controller = sim_open_card(0), threads[2];
    busy_client reader = {0}, asker = {0};
    BOOL asked, read;
    start_paced(h, SIM_FIFO_DEFAULT_BYTES, 1000);
    reader.card = h;
    asker.card = controller;
    asker.until = seconds() + 1.0;
    threads[0] = CreateThread(NULL, 0, read_chunks, &reader, 0, NULL);
    threads[1] = CreateThread(NULL, 0, read_journals, &asker, 0, NULL);
    asked = WaitForSingleObject(threads[1], 10000) == WAIT_OBJECT_0;
    InterlockedExchange(&reader.stop, 1);
    read = WaitForSingleObject(threads[0], 10000) == WAIT_OBJECT_0;
    CHECK(asked, "the requests went on for 10 s after their second; %lu made", asker.requests);
    CHECK(read, "the reads went on for 10 s after the requests; %lu made", reader.requests);
    if (!asked || !read)
        return FALSE;
    CHECK(asker.failures == 0 && asker.requests > 1, "%lu of %lu requests failed, error %lu", asker.failures,
          asker.requests, asker.error);
    CHECK(reader.failures == 0 && reader.requests > 1, "%lu of %lu reads failed, error %lu", reader.failures,
          reader.requests, reader.error);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    CloseHandle(controller);
    return TRUE;
}

/* The test fixture serves its cards with the service value Paced 0: after
 * a reset, half a minute of samples at 1,000 samples/s come at once. */
static void check_power_on_pacing(HANDLE h) {
    double begin;
    DWORD error;
    CHECK(sim_reset(h), "reset error %lu", GetLastError());
    CHECK(command(h, SIM_COMMAND_CONFIGURE, 1) && command(h, SIM_COMMAND_START, 0), "start");
    begin = seconds();
    CHECK(read_data(h, data, SIM_PREAMBLE_SIZE + SIM_CHUNK_BYTES, &error), "read error %lu", error);
    CHECK(seconds() - begin < 2.0, "32,512 samples at 1,000 samples/s took %.3f s", seconds() - begin);
}

int main(void) {
    HANDLE h = sim_open_card(0);
    CHECK(h != INVALID_HANDLE_VALUE, "open card 0 error %lu", GetLastError());
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    check_rate_at_the_top(h);
    report_headroom(h);
    check_read_waits(h);
    check_overflow(h);
    check_waiting_read_outlives_a_stop(h);
    if (!check_requests_beside_completions(h)) {
        printf("the driver stopped answering: %d failures\n", failures);
        return 1;
    }
    check_power_on_pacing(h);
    /* The other tests meet the card as powered on. */
    CHECK(sim_reset(h), "reset error %lu", GetLastError());
    CloseHandle(h);
    printf("%s: %d failures\n", sizeof(void *) == 8 ? "64-bit client" : "32-bit client", failures);
    return failures != 0;
}
