// The recorder's manual, docs/recorder.md, says of each option what --help
// says: its default and the bounds of its range. A drift in either fails.
#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

namespace acquire {
namespace {

// What a text says of one option, with the digits' separators dropped:
// "48000", "1000 to 1000000", or "" where it says nothing.
struct OptionFacts {
    // Compared as text, not as a number: 4 in one place and 4.0 in the other count as a drift.
    std::string default_value;
    std::string range;
};

// The manual may write 1,000,000 where --help writes 1000000; dropping the commas makes the two
// compare equal.
std::string without_commas(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    return text;
}

// Takes the leftmost "A to B" in the text and ignores later ones, so in a help entry the range has
// to come before any other pair of numbers joined by "to". Empty when there is none.
std::string first_range(const std::string &text) {
    static const std::regex range(R"(([\d,]+) to ([\d,]+))");
    std::smatch match;
    if (!std::regex_search(text, match, range)) {
        return "";
    }
    return without_commas(match[1]) + " to " + without_commas(match[2]);
}

// Two hyphens and a lower case letter must begin a name, so a cell holding `-n`, `--samples`
// yields only --samples; short forms are not compared.
std::vector<std::string> long_options(const std::string &text) {
    static const std::regex option(R"(--[a-z][a-z-]*)");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
        found.push_back(it->str());
    }
    return found;
}

// The manual's table of options: | `-n`, `--samples` | default | range |.
std::map<std::string, OptionFacts> manual_facts(const std::string &manual) {
    // The first cell has to start with a backtick and a hyphen, which passes over the heading and
    // the rule under it. The match stops at the third bar and leaves the line's end unread,
    // because the next row's match begins with that newline.
    static const std::regex row(R"(\n\|\s*(`-[^|]*)\|([^|]*)\|([^|\n]*)\|)");
    // Anchored to the start of the cell: a default that begins with a word, or an empty cell,
    // counts as no default.
    static const std::regex number(R"(^\s*([\d,.]+))");
    std::map<std::string, OptionFacts> facts;
    for (auto it = std::sregex_iterator(manual.begin(), manual.end(), row); it != std::sregex_iterator(); ++it) {
        // A named copy, since the match results point into the string they were found in.
        const std::string cell = (*it)[2];
        std::smatch value;
        OptionFacts option{std::regex_search(cell, value, number) ? without_commas(value[1]) : "",
                           first_range((*it)[3])};
        // A row that names several long options gives each of them the same facts.
        for (const std::string &name : long_options((*it)[1])) {
            facts[name] = option;
        }
    }
    return facts;
}

// --help's entries: a line "  [-x, ]--name ..." and the lines indented under it.
std::map<std::string, OptionFacts> help_facts(const std::string &help) {
    // An entry is indented by exactly two spaces, and lines indented by at least 18 belong to it.
    // A help text laid out with a smaller indent would lose its continuation lines here, and with
    // them any default or range they hold.
    static const std::regex entry(R"(\n  (?:-[a-zA-Z], )?(--[a-z][a-z-]*)([^\n]*(?:\n {18}[^\n]*)*))");
    static const std::regex default_value(R"(\(default ([\d.]+))");
    std::map<std::string, OptionFacts> facts;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), entry); it != std::sregex_iterator(); ++it) {
        // Folds line breaks and indents into single spaces, so that a range or default wrapped
        // over two lines is still found.
        const std::string text = std::regex_replace((*it)[2].str(), std::regex(R"(\s+)"), " ");
        std::smatch value;
        facts[(*it)[1]] = {std::regex_search(text, value, default_value) ? value[1].str() : "", first_range(text)};
    }
    return facts;
}

std::string described(const OptionFacts &facts) {
    return "default '" + facts.default_value + "', range '" + facts.range + "'";
}

// One line for each option on which the manual and --help disagree.
std::string drift(const std::string &manual, const std::string &help) {
    // Both texts are reduced to maps sorted by name, so the report comes in the order of the
    // names, whatever the order in the texts.
    const std::map<std::string, OptionFacts> in_manual = manual_facts(manual);
    const std::map<std::string, OptionFacts> in_help = help_facts(help);
    std::string report;
    for (const auto &[name, facts] : in_help) {
        const auto other = in_manual.find(name);
        if (other == in_manual.end()) {
            report += name + ": not in the manual's table\n";
        } else if (other->second.default_value != facts.default_value || other->second.range != facts.range) {
            report +=
                name + ": the manual says " + described(other->second) + ", --help says " + described(facts) + "\n";
        }
    }
    // The first loop cannot see options that only the manual has, so this one looks the other way
    // round.
    for (const auto &[name, facts] : in_manual) {
        if (in_help.count(name) == 0) {
            report += name + ": not in --help\n";
        }
    }
    return report;
}

// The path is fixed when the test is built, so the working directory does not matter. A file that
// cannot be opened gives an empty string, which the callers' assertions catch.
std::string manual_text() {
    std::ifstream file(CORVANE_SOURCE_DIR "/docs/recorder.md");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(Documentation, ManualAndHelpGiveEachOptionTheSameDefaultAndRange) {
    const std::string manual = manual_text();
    ASSERT_NE(std::string::npos, manual.find("\n## Options\n"));
    const std::map<std::string, OptionFacts> in_help = help_facts(help_text());
    // Tells a help text whose layout the pattern no longer fits from a true drift.
    ASSERT_GE(in_help.size(), 15u) << "--help's entries were not found";
    // Pins one option to known values: if both patterns stopped finding numbers, the two maps
    // would agree on empty facts and the comparison below would pass.
    EXPECT_EQ("default '48000', range '1000 to 1000000'", described(in_help.at("--rate")));
    EXPECT_EQ("", drift(manual, help_text()));
}

// One edit to one of the two texts, and the whole report it must produce. It shows that the
// comparison above can fail.
struct PlantedFault {
    const char *name;
    bool in_help; // else in the manual
    // Only the first occurrence is replaced, so the text has to be long enough to hit the option
    // meant.
    std::string from;
    std::string to;
    std::string report;
};

void PrintTo(const PlantedFault &fault, std::ostream *os) { *os << fault.name; }

class PlantedDrift : public ::testing::TestWithParam<PlantedFault> {};

TEST_P(PlantedDrift, IsReportedForItsOption) {
    const PlantedFault &fault = GetParam();
    std::string manual = manual_text();
    std::string help = help_text();
    std::string &text = fault.in_help ? help : manual;
    const size_t at = text.find(fault.from);
    // Rewording the manual or the help can remove the text to be replaced; the case then fails
    // here instead of comparing unedited texts.
    ASSERT_NE(std::string::npos, at) << fault.from;
    text.replace(at, fault.from.size(), fault.to);
    EXPECT_EQ(fault.report, drift(manual, help));
}

// The last case cuts the row from its leading newline on. Whatever followed on that line joins the
// row before, whose first three cells, the only ones read, stay as they were.
INSTANTIATE_TEST_SUITE_P(
    Faults, PlantedDrift,
    ::testing::Values(
        PlantedFault{"a wrong default in help", true, "(default 48000)", "(default 44100)",
                     "--rate: the manual says default '48000', range '1000 to 1000000', --help says default '44100', "
                     "range '1000 to 1000000'\n"},
        PlantedFault{"a wrong range in help", true, "1 to 16 (default 1)", "1 to 32 (default 1)",
                     "--channels: the manual says default '1', range '1 to 16', --help says default '1', range '1 "
                     "to 32'\n"},
        PlantedFault{"a wrong default in the manual", false, "| `--mode` | 1 |", "| `--mode` | 2 |",
                     "--mode: the manual says default '2', range '0 to 4', --help says default '1', range '0 to "
                     "4'\n"},
        PlantedFault{"a default the help does not give", false, "| `--continuous` | |", "| `--continuous` | 0 |",
                     "--continuous: the manual says default '0', range '', --help says default '', range ''\n"},
        PlantedFault{"an option missing from the manual's table", false, "\n| `--option` | 0 | 0 to 3 |", "",
                     "--option: not in the manual's table\n"}));

} // namespace
} // namespace acquire
