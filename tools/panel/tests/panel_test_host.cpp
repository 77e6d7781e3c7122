// corvane-panel on the host with a view into its simulated cards, for the
// browser test: on "journal" from standard input, and once more when the
// panel has ended, it prints what card 0's journal and the platform saw.
#include "panel.h"

#include "host_cards.h"
#include "interrupts.h"
#include "sim_client.h"
#include "sim_protocol.h"

#include <winapi_standin/device_table.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex print_mutex;

std::string command_name(uint8_t code) {
    switch (code) {
    case SIM_COMMAND_CONFIGURE:
        return "configure";
    case SIM_COMMAND_STOP:
        return "stop";
    case SIM_COMMAND_START:
        return "start";
    default:
        return "other";
    }
}

// "journal: last command stop, handles opened 3, closed 3, bytes dropped 0"
void print_journal() {
    // Counted before this look's own open and close.
    const winapi_standin::CallLog log = winapi_standin::call_log();
    // Only card 0 is there, so only its opens give handles.
    const auto opened = std::count_if(log.opens.begin(), log.opens.end(),
                                      [](const auto &open) { return open.name == simcard::card_name(0); });
    std::string last = "none";
    const HANDLE card = sim_open_card(0);
    sim_journal journal{};
    DWORD returned = 0;
    if (card != INVALID_HANDLE_VALUE && sim_read_journal(card, &journal, &returned)) {
        for (uint32_t i = 0; i < journal.count; ++i) {
            const sim_journal_entry &entry = journal.entries[i];
            if (entry.code == SIM_REQUEST_PIPE_WRITE && entry.pipe == SIM_PIPE_COMMAND) {
                last = command_name(entry.head[0]);
            }
        }
    }
    if (card != INVALID_HANDLE_VALUE) {
        CloseHandle(card);
    }
    std::lock_guard<std::mutex> lock(print_mutex);
    std::cout << "journal: last command " << last << ", handles opened " << opened << ", closed " << log.closes.size()
              << ", bytes dropped " << journal.dropped << std::endl;
}

} // namespace

int main(int argc, char **argv) {
    const simcard::HostCards cards({0}, simcard::paced);
    recording::InterruptWatch interrupts;
    // A recording's outputs are made when it starts: the first interrupt
    // completes the one in progress, as the tool's, and a second ends the
    // waits on them.
    interrupts.outputs_ready();
    std::thread commands([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "journal") {
                print_journal();
            }
        }
    });
    commands.detach();
    const int status =
        panel::run_panel({argv + 1, argv + argc}, std::cout, std::cerr, [&] { return interrupts.requested(); });
    interrupts.outputs_settled();
    print_journal();
    return status;
}
