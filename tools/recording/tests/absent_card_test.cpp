// What a card that does not open is told, against libraries of the test's
// own: the card's library sends the user to the card and names the
// simulation DLLs; the simulation names the cards it serves.
#include "absent_card.h"

#ifdef _WIN32
#include "system_error_text.h"

#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The card numbers that open_present will find. The library's entry points are plain functions
// without state of their own, so the test shares this list and the two counters with them through
// globals.
std::vector<int32_t> present;
int opens = 0;
int closes = 0;

// Counts every call, found or not, and gives a present card the handle 100 + card, so card 0
// yields 100. An absent card yields -1.
int32_t VXR_CALL open_present(int32_t card) {
    ++opens;
    if (std::find(present.begin(), present.end(), card) != present.end()) {
        return 100 + card;
    }
#ifdef _WIN32
    // ERROR_FILE_NOT_FOUND is 2, the number the message is searched for below.
    SetLastError(ERROR_FILE_NOT_FOUND);
#endif
    return -1;
}

int32_t VXR_CALL close_any(int32_t) {
    ++closes;
    return 1;
}

struct AbsentCase {
    const char *name;
    bool simulation;
    std::vector<int32_t> present;
    int32_t card;
    std::vector<std::string> says;
    int probes; // opens beside the failed one
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name when it
// fails.
void PrintTo(const AbsentCase &c, std::ostream *out) { *out << c.name; }

class AbsentCard : public testing::TestWithParam<AbsentCase> {};

TEST_P(AbsentCard, SaysWhyAndWhatToDo) {
    const AbsentCase &c = GetParam();
    present = c.present;
    opens = 0;
    closes = 0;
    recording::CardLibrary library{};
    library.open_device = open_present;
    library.close_device = close_any;
    library.simulation = c.simulation;
    // The failed open has to come before the message: it is the 1 in 1 + probes, and on Windows it
    // sets the last error.
    ASSERT_EQ(-1, library.open_device(c.card));
    const std::string message = recording::absent_card_message(c.card, library);
    for (const std::string &part : c.says) {
        EXPECT_NE(std::string::npos, message.find(part)) << "no \"" << part << "\" in: " << message;
    }
#ifdef _WIN32
    EXPECT_NE(std::string::npos, message.find(": it cannot be opened (Windows error 2: ")) << message;
#endif
    EXPECT_EQ(1 + c.probes, opens) << message;
    // Only opens that succeed need a close. With cards 0, 1 and 9 present and 9 probes, ten opens
    // go with three closes. With no probes nothing is closed, even though card 0 is present.
    EXPECT_EQ(c.probes == 0 ? 0 : static_cast<int>(c.present.size()), closes) << "every card it opened it closes";
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, AbsentCard,
    testing::Values(
        AbsentCase{"card",
                   false,
                   {0},
                   3,
                   {"no card 3: it cannot be opened", "Check that the card is plugged in",
                    "the simulation DLL of the SDK's x64\\sim or x86\\sim folder serves simulated cards 0 and 1"},
                   0},
        AbsentCase{"simulation_of_one",
                   true,
                   {0},
                   4,
                   {"no card 4: it cannot be opened", "the simulation serves card 0 only, and never a real card"},
                   9},
        AbsentCase{"simulation_of_two", true, {0, 1}, 5, {"the simulation serves cards 0 and 1 only"}, 9},
        AbsentCase{"simulation_of_three", true, {0, 1, 9}, 2, {"the simulation serves cards 0, 1 and 9 only"}, 9},
        AbsentCase{"simulation_of_none", true, {}, 0, {"the simulation serves no card, and never a real card"}, 9}));

// The table looks only for text that must appear; this checks for advice that must not.
TEST(AbsentCard, SimulationNamesNoRealCardToPlugIn) {
    present = {0, 1};
    recording::CardLibrary library{};
    library.open_device = open_present;
    library.close_device = close_any;
    library.simulation = true;
    library.open_device(7);
    EXPECT_EQ(std::string::npos, recording::absent_card_message(7, library).find("plugged in"));
}

#ifdef _WIN32
// Wine's message table has no words for some socket errors: ours stand in.
TEST(WindowsErrorText, HasWordsForTheSocketErrorsAProgramMeets) {
    for (unsigned long code : {10013ul, 10048ul, 10049ul}) {
        const std::string text = recording::windows_error_text(code);
        EXPECT_FALSE(text.empty()) << code;
        // A text that begins with "error " is the fallback for a code without words, so these
        // codes must not get it.
        EXPECT_NE(0u, text.rfind("error ", 0)) << code << ": " << text;
        EXPECT_NE('.', text.back()) << code << ": " << text;
    }
    // The largest 32-bit code has to be printed unsigned, not as -1.
    EXPECT_EQ("error 4294967295, which the system has no words for", recording::windows_error_text(0xFFFFFFFFul));
}
#endif

} // namespace
