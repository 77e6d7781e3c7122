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
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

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

// Follows card 0's journal on a short beat and keeps the last command the
// card was written. The journal holds only the latest requests, and a
// running card's reads push a command out of it within a second or so,
// sooner than a test's look may come; past a beat that lost entries the
// last command is "unknown".
class CommandWatch {
  public:
    CommandWatch() : card_(sim_open_card(0)), thread_([this] { follow(); }) {}
    ~CommandWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        thread_.join();
        if (card_ != INVALID_HANDLE_VALUE) {
            CloseHandle(card_);
        }
    }
    CommandWatch(const CommandWatch &) = delete;
    CommandWatch &operator=(const CommandWatch &) = delete;

    struct Seen {
        std::string last;
        uint64_t dropped;
    };
    Seen seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        look();
        return {lost_ ? "unknown" : last_, dropped_};
    }

  private:
    void follow() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (done_) {
                    return;
                }
                look();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void look() {
        sim_journal journal{};
        DWORD returned = 0;
        if (card_ == INVALID_HANDLE_VALUE || !sim_read_journal(card_, &journal, &returned)) {
            lost_ = true;
            return;
        }
        const uint32_t first = journal.total - journal.count;
        if (first > looked_at_) {
            lost_ = true;
        }
        for (uint32_t i = std::max(first, looked_at_) - first; i < journal.count; ++i) {
            const sim_journal_entry &entry = journal.entries[i];
            if (entry.code == SIM_REQUEST_PIPE_WRITE && entry.pipe == SIM_PIPE_COMMAND) {
                last_ = command_name(entry.head[0]);
            }
        }
        looked_at_ = journal.total;
        dropped_ = journal.dropped;
    }

    const HANDLE card_;
    std::mutex mutex_;
    bool done_ = false;
    uint32_t looked_at_ = 0;
    bool lost_ = false;
    std::string last_ = "none";
    uint64_t dropped_ = 0;
    std::thread thread_;
};

// Null once main is done with it; held with print_mutex.
std::mutex print_mutex;
CommandWatch *watch = nullptr;

// "journal: last command stop, handles opened 3, closed 3, bytes dropped 0"
void print_journal() {
    std::lock_guard<std::mutex> lock(print_mutex);
    if (watch == nullptr) {
        return;
    }
    const winapi_standin::CallLog log = winapi_standin::call_log();
    // Only card 0 is there, so only its opens give handles; the watch's own
    // stays open throughout and is not the panel's.
    const auto opened = std::count_if(log.opens.begin(), log.opens.end(),
                                      [](const auto &open) { return open.name == simcard::card_name(0); }) -
                        1;
    const CommandWatch::Seen seen = watch->seen();
    std::cout << "journal: last command " << seen.last << ", handles opened " << opened << ", closed "
              << log.closes.size() << ", bytes dropped " << seen.dropped << std::endl;
}

} // namespace

int main(int argc, char **argv) {
    const simcard::HostCards cards({0}, simcard::paced);
    recording::InterruptWatch interrupts;
    // A recording's outputs are made when it starts: the first interrupt
    // completes the one in progress, as the tool's, and a second ends the
    // waits on them.
    interrupts.outputs_ready();
    CommandWatch card_commands;
    {
        std::lock_guard<std::mutex> lock(print_mutex);
        watch = &card_commands;
    }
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
    {
        std::lock_guard<std::mutex> lock(print_mutex);
        watch = nullptr;
    }
    return status;
}
