/*
 * Words the message for a card that has just failed to open. On Windows the last error is read
 * first, because the opens that follow could replace it. With the simulation the other card
 * numbers are then tried one by one and those that open are named; with a real library the text
 * lists what to check instead.
 */
#include "absent_card.h"

#ifdef _WIN32
#include "system_error_text.h"

#include <windows.h>
#endif

#include <vector>

namespace recording {

namespace {

constexpr int32_t card_count = 10;

// "card 0 only", "cards 0 and 1 only", "cards 0, 1 and 9 only", or "no card".
std::string served_cards(int32_t absent, const CardLibrary &library) {
    std::vector<int32_t> served;
    for (int32_t card = 0; card < card_count; ++card) {
        // Its open has just failed, so it is not tried again.
        if (card == absent) {
            continue;
        }
        const int32_t device = library.open_device(card);
        if (device != -1) {
            served.push_back(card);
            // Closed again at once: the open only asks whether the card is there.
            library.close_device(device);
        }
    }
    if (served.empty()) {
        return "no card";
    }
    std::string text = served.size() == 1 ? "card " : "cards ";
    for (size_t i = 0; i < served.size(); ++i) {
        if (i != 0) {
            // For 0, 1 and 9, ", " goes before the 1 and " and " before the 9, as i + 1 is then 3,
            // the size.
            text += i + 1 == served.size() ? " and " : ", ";
        }
        text += std::to_string(served[i]);
    }
    return text + " only";
}

} // namespace

std::string absent_card_message(int32_t card, const CardLibrary &library) {
    std::string text = "no card " + std::to_string(card) + ": it cannot be opened";
#ifdef _WIN32
    // A number outside 0 to 9 makes no open, so the last error is not its.
    if (card >= 0 && card < card_count) {
        const DWORD error = GetLastError();
        text += " (Windows error " + std::to_string(error) + ": " + windows_error_text(error) + ")";
    }
    const std::string for_a_card = "; for a card, use the corvane.dll of the SDK's x64 or x86 folder";
#else
    const std::string for_a_card;
#endif
    if (library.simulation) {
        return text + ": the simulation serves " + served_cards(card, library) + ", and never a real card" +
               for_a_card + ".";
    }
    return text + ". Check that the card is plugged in, that its driver is installed and running, that no other "
                  "program has it open, and the card number (0 to 9). Without a card, the simulation DLL of the "
                  "SDK's x64\\sim or x86\\sim folder serves simulated cards 0 and 1.";
}

} // namespace recording
