#include "names.h"

#include <gtest/gtest.h>

#include <string>

namespace recording {
namespace {

struct NameCase {
    std::string name;
    std::string shown;
    std::string quoted;
};

// Names without control characters show as they are, UTF-8 and quotes
// included; any control character spells the whole name in $'...'.
TEST(Names, ControlCharactersAreSpelledAsTheShellQuotesThem) {
    for (const NameCase &c : {
             NameCase{"a.wav", "a.wav", "'a.wav'"},
             NameCase{"it's \\ 測定.wav", "it's \\ 測定.wav", "'it's \\ 測定.wav'"},
             NameCase{"x\nwrote y", "$'x\\nwrote y'", "$'x\\nwrote y'"},
             NameCase{"a\tb\rc", "$'a\\tb\\rc'", "$'a\\tb\\rc'"},
             NameCase{"\x1b[2J'\\\x7f", "$'\\x1b[2J\\'\\\\\\x7f'", "$'\\x1b[2J\\'\\\\\\x7f'"},
             NameCase{std::string("a\0b", 3), "$'a\\x00b'", "$'a\\x00b'"},
         }) {
        EXPECT_EQ(c.shown, shown_name(c.name));
        EXPECT_EQ(c.quoted, quoted_name(c.name));
    }
}

} // namespace
} // namespace recording
