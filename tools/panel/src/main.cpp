#include "panel.h"

#include "interrupts.h"

#include <iostream>

#ifdef CORVANE_PANEL_SIMULATED
#include "host_cards.h"
#endif

int main(int argc, char **argv) {
#ifdef CORVANE_PANEL_SIMULATED
    const simcard::HostCards cards({0}, simcard::paced);
#endif
    recording::InterruptWatch interrupts;
    // A recording's outputs are made when it starts: the first interrupt
    // completes the one in progress, as the tool's, and a second ends the
    // waits on them.
    interrupts.outputs_ready();
    const int status =
        panel::run_panel({argv + 1, argv + argc}, std::cout, std::cerr, [&] { return interrupts.requested(); });
    interrupts.outputs_settled();
    return status;
}
