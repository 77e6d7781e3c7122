// Interrupts end an acquisition early but cleanly. While an InterruptWatch
// lives, SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and
// closing the console) only raise a flag that the acquisition looks at
// between reads, however often they come; and a write to a closed pipe or
// past a size limit fails as a write instead of ending the process. Waits
// on an output (a FIFO without a reader, a stream that takes nothing) end
// at the first interrupt while the outputs are being made ready, and at
// the second once they hold what is worth completing.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace recording {

class InterruptWatch {
  public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch &) = delete;
    InterruptWatch &operator=(const InterruptWatch &) = delete;

    bool requested() const;
    // From now on the first interrupt completes the outputs and only a
    // second one ends the waits on them.
    void outputs_ready();
    // The outputs are complete: a console that is closing may now end the
    // process, which the system does as soon as the handler returns.
    void outputs_settled();
};

// Whether an interrupt came while a watch lived.
bool interrupt_received();
// Whether the interrupts so far end the waits on outputs.
bool output_waits_end();
// Once they do, a stream that takes nothing for this long is given up,
// for this reason.
constexpr int last_output_wait_ms = 500;
std::string stalled_output_reason();

#ifdef _WIN32
// The console control handler, for tests of the events Wine cannot send.
BOOL WINAPI console_control(DWORD event);
#else
// Turns readable at each interrupt, for a wait to look again; -1 while no
// watch lives.
int interrupt_wake_descriptor();
// Empties it, before a wait looks again.
void drain_interrupt_wakes();
#endif

} // namespace recording
