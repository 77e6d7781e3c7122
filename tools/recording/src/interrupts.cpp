#include "interrupts.h"

#include <atomic>

#ifndef _WIN32
#include <csignal>
#endif

namespace recording {

namespace {

std::atomic<bool> interrupt_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

} // namespace

bool InterruptWatch::requested() const { return interrupt_requested.load(); }

#ifdef _WIN32

namespace {

HANDLE settled_event = nullptr;

// Longer than the system waits for a handler before it ends a closing
// console's process anyway.
constexpr DWORD settle_wait_ms = 30000;

} // namespace

BOOL WINAPI console_control(DWORD event) {
    interrupt_requested.store(true);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(settled_event, settle_wait_ms);
    }
    return TRUE;
}

InterruptWatch::InterruptWatch() {
    interrupt_requested.store(false);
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

extern "C" void note_interrupt(int) { interrupt_requested.store(true); }

struct SignalAction {
    int signal;
    void (*handler)(int);
};

// SA_RESTART: a write or read in progress completes; the flag is looked
// at after it.
const SignalAction actions[] = {
    {SIGINT, note_interrupt}, {SIGTERM, note_interrupt}, {SIGHUP, note_interrupt}, {SIGPIPE, SIG_IGN},
    {SIGXFSZ, SIG_IGN}};
struct sigaction previous[sizeof actions / sizeof actions[0]];

} // namespace

InterruptWatch::InterruptWatch() {
    interrupt_requested.store(false);
    for (size_t i = 0; i < sizeof actions / sizeof actions[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = actions[i].handler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(actions[i].signal, &action, &previous[i]);
    }
}

InterruptWatch::~InterruptWatch() {
    for (size_t i = 0; i < sizeof actions / sizeof actions[0]; ++i) {
        sigaction(actions[i].signal, &previous[i], nullptr);
    }
}

void InterruptWatch::outputs_settled() {}

#endif

} // namespace recording
