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
    const int status = panel::run_panel({argv + 1, argv + argc}, std::cout, std::cerr,
                                        [&] { return interrupts.requested(); });
    interrupts.outputs_settled();
    return status;
}
