// Interrupts end an acquisition early but cleanly. While an InterruptWatch
// lives, SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and
// closing the console) only raise a flag that the acquisition looks at between reads,
// however often they come; and a write to a closed pipe or past a size
// limit fails as a write instead of ending the process.
#pragma once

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
    // The outputs are complete: a console that is closing may now end the
    // process, which the system does as soon as the handler returns.
    void outputs_settled();
};

#ifdef _WIN32
// The console control handler, for tests of the events Wine cannot send.
BOOL WINAPI console_control(DWORD event);
#endif

} // namespace recording
