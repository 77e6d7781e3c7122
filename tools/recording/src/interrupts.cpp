#include "interrupts.h"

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

bool interrupt_received() { return interrupts.load() != 0; }

bool output_waits_end() { return interrupts.load() >= interrupts_ending_waits.load(); }

std::string stalled_output_reason() {
    return "it took nothing for " + std::to_string(last_output_wait_ms) + " ms after the interrupts; given up";
}

#ifdef _WIN32

namespace {

HANDLE settled_event = nullptr;

// Longer than the system waits for a handler before it ends a closing
// console's process anyway.
constexpr DWORD settle_wait_ms = 30000;

} // namespace

BOOL WINAPI console_control(DWORD event) {
    interrupts.fetch_add(1);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(settled_event, settle_wait_ms);
    }
    return TRUE;
}

InterruptWatch::InterruptWatch() {
    start_counting();
    settled_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(console_control, TRUE);
}

InterruptWatch::~InterruptWatch() {
    outputs_settled();
    SetConsoleCtrlHandler(console_control, FALSE);
    CloseHandle(settled_event);
    settled_event = nullptr;
}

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
