#include "interrupts.h"

#include <algorithm>
#include <atomic>

#ifndef _WIN32
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace recording {

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the count is kept by a signal handler");
// The interrupts that end the waits on outputs.
std::atomic<int> interrupts_ending_waits{1};

void start_counting() {
    interrupts.store(0);
    interrupts_ending_waits.store(1);
}

} // namespace

bool InterruptWatch::requested() const { return interrupts.load() != 0; }

void InterruptWatch::outputs_ready() { interrupts_ending_waits.store(2); }

bool output_waits_end() { return interrupts.load() >= interrupts_ending_waits.load(); }

std::string stalled_output_reason() {
    return "it took nothing for " + std::to_string(last_output_wait_ms) + " ms after the interrupts; given up";
}

#ifdef _WIN32

namespace {

HANDLE settled_event = nullptr;
// The thread that writes the outputs, and when its write to a stream
// began (0 while none is under way).
HANDLE writing_thread = nullptr;
std::atomic<ULONGLONG> stream_write_began{0};
std::atomic<ULONGLONG> waits_ended_at{0};
std::atomic<bool> cancelling{false};

// Longer than the system waits for a handler before it ends a closing
// console's process anyway.
constexpr DWORD settle_wait_ms = 30000;
constexpr DWORD cancel_check_ms = 20;

// A write to a stream cannot be waited on with a timeout: until the
// outputs settle, one that has not returned for the last wait is
// cancelled, which its write_all takes as giving it up.
void cancel_stalled_writes() {
    if (cancelling.exchange(true)) {
        return;
    }
    while (WaitForSingleObject(settled_event, cancel_check_ms) == WAIT_TIMEOUT) {
        const ULONGLONG began = std::max<ULONGLONG>(stream_write_began.load(), waits_ended_at.load());
        if (stream_write_began.load() != 0 && GetTickCount64() - began >= last_output_wait_ms) {
            CancelSynchronousIo(writing_thread);
        }
    }
    cancelling.store(false);
}

} // namespace

BOOL WINAPI console_control(DWORD event) {
    interrupts.fetch_add(1);
    if (output_waits_end()) {
        ULONGLONG none = 0;
        waits_ended_at.compare_exchange_strong(none, GetTickCount64());
        cancel_stalled_writes();
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(settled_event, settle_wait_ms);
    }
    return TRUE;
}

InterruptWatch::InterruptWatch() {
    start_counting();
    stream_write_began.store(0);
    waits_ended_at.store(0);
    settled_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &writing_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(console_control, TRUE);
}

InterruptWatch::~InterruptWatch() {
    outputs_settled();
    SetConsoleCtrlHandler(console_control, FALSE);
    while (cancelling.load()) {
        Sleep(1);
    }
    CloseHandle(settled_event);
    settled_event = nullptr;
    CloseHandle(writing_thread);
    writing_thread = nullptr;
}

void stream_write_begins() { stream_write_began.store(GetTickCount64()); }

void stream_write_ends() { stream_write_began.store(0); }

void InterruptWatch::outputs_settled() { SetEvent(settled_event); }

#else

namespace {

int wake_pipe[2] = {-1, -1};

extern "C" void note_interrupt(int) {
    const int saved_errno = errno;
    interrupts.fetch_add(1);
    const char wake = 1;
    // A full pipe wakes the wait already.
    const ssize_t written = write(wake_pipe[1], &wake, 1);
    (void)written;
    errno = saved_errno;
}

struct SignalAction {
    int signal;
    void (*handler)(int);
};

// SA_RESTART: a write or read in progress completes; the flag is looked
// at after it.
const SignalAction actions[] = {{SIGINT, note_interrupt},
                                {SIGTERM, note_interrupt},
                                {SIGHUP, note_interrupt},
                                {SIGPIPE, SIG_IGN},
                                {SIGXFSZ, SIG_IGN}};
struct sigaction previous[sizeof actions / sizeof actions[0]];

} // namespace

InterruptWatch::InterruptWatch() {
    start_counting();
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
    }
    // Never where a closed standard descriptor was: an output named after
    // it must find it closed, not this pipe.
    for (int &end : wake_pipe) {
        if (end != -1 && end <= STDERR_FILENO) {
            const int moved = fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            close(end);
            end = moved;
        }
    }
    for (size_t i = 0; i < sizeof actions / sizeof actions[0]; ++i) {
        sigaction(actions[i].signal, nullptr, &previous[i]);
        // An interrupt ignored by whoever started the run (nohup, a job in
        // the background of a script) stays ignored.
        if (previous[i].sa_handler == SIG_IGN && actions[i].handler == note_interrupt) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = actions[i].handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(actions[i].signal, &action, nullptr);
    }
}

InterruptWatch::~InterruptWatch() {
    for (size_t i = 0; i < sizeof actions / sizeof actions[0]; ++i) {
        sigaction(actions[i].signal, &previous[i], nullptr);
    }
    for (int &end : wake_pipe) {
        if (end != -1) {
            close(end);
            end = -1;
        }
    }
}

void InterruptWatch::outputs_settled() {}

int interrupt_wake_descriptor() { return wake_pipe[0]; }

void drain_interrupt_wakes() {
    char wakes[64];
    while (wake_pipe[0] != -1 && read(wake_pipe[0], wakes, sizeof wakes) > 0) {
    }
}

#endif

} // namespace recording
