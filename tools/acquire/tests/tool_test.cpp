// corvane-acquire run in-process against the host twin of the simulated
// card, with failures injected through the card's fault script.
#include "tool.h"
#include "tool_run.h"

#include "acquisition.h"
#include "options.h"

#include "host_cards.h"
#include "recording_device.h"
#include "sim_client.h"
#include "sim_protocol.h"
#include "temp_folder.h"
#include "wav_file.h"

#include <winapi_standin/device_table.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace acquire {
namespace {

namespace fs = std::filesystem;

using test_run::Outcome;
using test_run::run;

std::string contents(const fs::path &path) { return test::file_text(path.string()); }

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = ::test::make_temp_folder("acquire-" +
                                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        winapi_standin::clear_call_log();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const char *name) const { return (dir / name).string(); }
    std::vector<std::string> files_left() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir)) {
            names.push_back(std::regex_replace(entry.path().filename().string(), fresh_part, ".XXXXXX.partial"));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    // Temporary files get a fresh six-character part; the tests name it XXXXXX.
    const std::regex fresh_part{R"(\.[a-z0-9]{6}\.partial)"};
};

TEST_F(ToolTest, WritesTheCardSignalAsWavCsvAndRaw) {
    const simcard::HostCards cards({0});
    // Two channels at 96500 frames/s, 193000 samples/s from the card; more
    // than one block.
    const Outcome result = run({"--mode", "2", "--rate", "96500", "--option", "1", "--channels", "2", "-n", "300000",
                                "--wav", file("a.wav"), "--csv", file("a.csv"), "--raw", file("a.raw")});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ((std::vector<std::string>{"a.csv", "a.raw", "a.raw.json", "a.wav"}), files_left());

    const test::WavFile wav = test::read_wav(test::file_bytes(file("a.wav")));
    EXPECT_EQ("", wav.header_error);
    EXPECT_EQ(2u, wav.channels);
    EXPECT_EQ(96500u, wav.rate);
    ASSERT_EQ(300000u, wav.samples.size());
    EXPECT_EQ("", test::difference_from_card(wav.samples, sim_config{2, 193, 1}));
    EXPECT_FALSE(wav.rf64);
    const std::string raw = contents(file("a.raw"));
    EXPECT_EQ(std::vector<int16_t>(reinterpret_cast<const int16_t *>(raw.data()),
                                   reinterpret_cast<const int16_t *>(raw.data() + raw.size())),
              wav.samples);
    EXPECT_TRUE(wav.has_broadcast_extension);
    EXPECT_NE(std::string::npos, wav.description.find("\"frames\":150000,\"samples_lost\":0")) << wav.description;

    std::ifstream csv(file("a.csv"));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(csv, line)) {
        lines.push_back(line);
    }
    // The description before the header and after the last line.
    ASSERT_EQ(150003u, lines.size());
    EXPECT_EQ(0u, lines[0].rfind("# {\"schema\":\"corvane-recording\",", 0)) << lines[0];
    EXPECT_EQ(0u, lines[150002].rfind("# {\"schema\":\"corvane-recording\",", 0)) << lines[150002];
    lines.erase(lines.begin());
    EXPECT_EQ("frame,time_s,ch1,ch2", lines[0]);
    const sim_config config{2, 193, 1};
    const auto sample = [&](uint64_t n) { return std::to_string(static_cast<int16_t>(sim_sample(&config, n))); };
    EXPECT_EQ("12,0.0001244," + sample(24) + "," + sample(25), lines[13]);
    EXPECT_EQ("149999,1.5543938," + sample(299998) + "," + sample(299999), lines[150000]);

    EXPECT_NE(std::string::npos, result.out.find("samples     300000 (150000 frames of 2 channels)\n")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("wrote       " + file("a.wav") + " (WAV)\n")) << result.out;
}

TEST_F(ToolTest, ReplacesAnEarlierOutput) {
    const simcard::HostCards cards({0});
    std::ofstream(file("a.raw")) << "earlier";
    ASSERT_EQ(0, run({"-n", "10", "--raw", file("a.raw")}).status);
    EXPECT_EQ(20u, fs::file_size(file("a.raw")));
}

TEST_F(ToolTest, NoOutputsPrintsTheSummaryOnly) {
    const simcard::HostCards cards({0});
    const Outcome result = run({"--mode", "3", "-n", "1000"});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("minimum     -32767\nmaximum     32767\n")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("\nlibrary     simulation: ")) << result.out;
    EXPECT_TRUE(files_left().empty());
}

TEST_F(ToolTest, AbsentCardIsNamedAndLeavesNoFile) {
    const simcard::HostCards cards({0});
    const Outcome result = run({"--card", "4", "--wav", file("a.wav")});
    EXPECT_EQ(3, result.status);
    EXPECT_EQ(0u, result.err.find("corvane-acquire: no card 4: it cannot be opened: the simulation serves card 0 "
                                  "only, and never a real card"))
        << result.err;
    EXPECT_EQ("library     simulation: corvane-acquire has the simulated cards built in\n", result.out)
        << "the library asked";
    EXPECT_TRUE(files_left().empty());
}

TEST_F(ToolTest, BadArgumentsTouchNoCard) {
    const Outcome result = run({"--mode", "7", "--wav", file("a.wav")});
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("corvane-acquire: --mode must be a whole number from 0 to 4, not '7'\n"
              "Try 'corvane-acquire --help'.\n",
              result.err);
    EXPECT_TRUE(winapi_standin::call_log().opens.empty());
    EXPECT_TRUE(files_left().empty());
}

TEST_F(ToolTest, HelpAndVersionGoToStandardOutput) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_EQ(0u, help.out.find("usage: corvane-acquire [options]\n")) << help.out;
    EXPECT_NE(std::string::npos, help.out.find("simulated card 0")) << help.out;
    const Outcome version = run({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ("corvane-acquire " CORVANE_VERSION "\n", version.out);
}

std::set<std::string> all_matches(const std::string &text, const std::regex &pattern) {
    std::set<std::string> found;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern); match != std::sregex_iterator();
         ++match) {
        found.insert((*match)[1]);
    }
    return found;
}

TEST(Documentation, ManualAndHelpNameTheSameOptionsAndExitStatuses) {
    std::ifstream file(CORVANE_SOURCE_DIR "/docs/recorder.md");
    const std::string manual{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_NE(std::string::npos, manual.find("\n## Exit statuses\n"));
    const std::string help = help_text();

    const std::regex option(R"((?:^|[\s`(\[|,])(--?[a-zA-Z][a-zA-Z-]*))");
    EXPECT_EQ(all_matches(help, option), all_matches(manual, option));
    const std::regex manual_status(R"(\n\| (\d+) \|)");
    const std::regex help_status(R"((?:: |, |\n)(\d+) [a-z])");
    EXPECT_EQ(all_matches(help.substr(help.find("exit status:")), help_status), all_matches(manual, manual_status));
}

TEST_F(ToolTest, OutputThatCannotBeCreatedStopsBeforeTheCard) {
    const simcard::HostCards cards({0});
    const Outcome result = run({"--csv", file("a.csv"), "--wav", file("missing/a.wav")});
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("corvane-acquire: cannot write WAV output '" + file("missing/a.wav") + "': the folder '" +
                  file("missing") + "' does not exist\n",
              result.err);
    EXPECT_TRUE(winapi_standin::call_log().opens.empty());
    EXPECT_TRUE(files_left().empty());
}

// The description beside a raw file is the last run's, and no other output
// may take its name.
TEST_F(ToolTest, RawFileHasTheDescriptionOfItsOwnRunBesideIt) {
    const simcard::HostCards cards({0});
    for (const char *samples : {"100", "200"}) {
        const Outcome result = run({"-n", samples, "--raw", file("r")});
        ASSERT_EQ(0, result.status) << result.err;
    }
    EXPECT_EQ((std::vector<std::string>{"r", "r.json"}), files_left());
    const std::string json = contents(file("r.json"));
    EXPECT_NE(std::string::npos, json.find("\"end\":{\"outcome\":\"complete\",\"why\":null,\"frames\":200,")) << json;
    EXPECT_EQ('\n', json.back());

    const Outcome clash = run({"-n", "100", "--raw", file("r"), "--csv", file("r.json")});
    EXPECT_EQ(2, clash.status);
    EXPECT_EQ("corvane-acquire: '" + file("r.json") + "' is where the description of the raw output '" + file("r") +
                  "' goes\n",
              clash.err);
}

// Each refused before the card opens, naming the field, with no output made.
TEST_F(ToolTest, SetupThatDoesNotFitIsRefusedBeforeTheCard) {
    const simcard::HostCards cards({0});
    const struct {
        const char *json;
        std::string message;
    } setups[] = {
        {R"({"channels": [{"name": "a"}, {"name": "b"}, {"name": "c"}]})",
         "channels: describes 3 channels, the run has 2"},
        {R"({"channels": [{"sensitivity": "0 mV/g"}]})",
         "channels[0].sensitivity: '0 mV/g' must be a finite number above 0"},
        {R"({"card": {"volts_per_count": 0}})", "card.volts_per_count: must be a number above 0"},
        {R"({"channels": [{"name": "a",)",
         "not JSON: parse error at line 1, column 28: syntax error while parsing object key - unexpected end of "
         "input; expected string literal"},
        {R"({"card": {"volts_per_count": 1e999}})", "not JSON: number overflow parsing '1e999'"},
    };
    for (const auto &setup : setups) {
        std::ofstream(file("setup.json")) << setup.json;
        const Outcome result = run({"--channels", "2", "--setup", file("setup.json"), "--wav", file("a.wav")});
        EXPECT_EQ(2, result.status) << setup.json;
        EXPECT_EQ("corvane-acquire: --setup '" + file("setup.json") + "': " + setup.message +
                      "\nTry 'corvane-acquire --help'.\n",
                  result.err);
        EXPECT_TRUE(winapi_standin::call_log().opens.empty());
        EXPECT_EQ(std::vector<std::string>{"setup.json"}, files_left());
    }
    const Outcome missing = run({"--setup", file("missing.json")});
    EXPECT_EQ(2, missing.status);
    EXPECT_EQ("corvane-acquire: --setup '" + file("missing.json") +
                  "': cannot be read\nTry 'corvane-acquire --help'.\n",
              missing.err);
}

TEST_F(ToolTest, FolderAsOutputIsRefusedBeforeTheCard) {
    const simcard::HostCards cards({0});
    fs::create_directory(file("taken"));
    const Outcome result = run({"-n", "100", "--raw", file("taken")});
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("corvane-acquire: cannot write raw output '" + file("taken") + "': it is a folder\n", result.err);
    EXPECT_TRUE(winapi_standin::call_log().opens.empty());
    EXPECT_EQ(std::vector<std::string>{"taken"}, files_left());
}

void set_faults(HANDLE control, const std::vector<sim_fault> &script) {
    ASSERT_TRUE(sim_set_faults(control, script.data(), static_cast<uint32_t>(script.size())));
}

struct FaultCase {
    const char *name;
    std::vector<sim_fault> script;
    int status;
    std::string message;
    // What stays in the directory: the outputs' final names, FILE.partial
    // with the samples that arrived, or nothing.
    std::vector<std::string> files;
    uint64_t valid_samples;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class FaultTest : public ToolTest, public ::testing::WithParamInterface<FaultCase> {};

constexpr sim_fault pass{SIM_FAULT_PASS, 0};
constexpr sim_fault fail{SIM_FAULT_FAIL, 0};
// configure, the start command and the two reads of its preamble
const std::vector<sim_fault> started = {pass, pass, pass, pass};

std::vector<sim_fault> after(std::vector<sim_fault> script, size_t passes, sim_fault fault) {
    script.insert(script.end(), passes, pass);
    script.push_back(fault);
    return script;
}

// 300000 samples at 48000/s read in blocks of a quarter of a second in
// whole packets: 25 of 11776 and one of 5600, one request each.
TEST_P(FaultTest, FailureHasItsStatusAndStopAndCloseAreStillAttempted) {
    const FaultCase &c = GetParam();
    const simcard::HostCards cards({0});
    HANDLE control = sim_open_card(0);
    ASSERT_NE(INVALID_HANDLE_VALUE, control);
    set_faults(control, c.script);
    winapi_standin::clear_call_log();

    const Outcome result = run({"-n", "300000", "--wav", file("a.wav"), "--raw", file("a.raw")});
    EXPECT_EQ(c.status, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("corvane-acquire: " + c.message + "\n")) << result.err;
    EXPECT_EQ(1u, winapi_standin::call_log().opens.size());
    EXPECT_EQ(1u, winapi_standin::call_log().closes.size());

    sim_journal journal{};
    DWORD bytes = 0;
    ASSERT_TRUE(sim_read_journal(control, &journal, &bytes));
    ASSERT_NE(0u, journal.count);
    const sim_journal_entry &last = journal.entries[journal.count - 1];
    EXPECT_EQ(SIM_REQUEST_PIPE_WRITE, last.code);
    EXPECT_EQ(SIM_COMMAND_STOP, last.head[0]) << "the last request was not a stop";
    CloseHandle(control);

    EXPECT_EQ(c.files, files_left());
    if (c.valid_samples != 0) {
        std::vector<fs::path> found;
        for (const auto &entry : fs::directory_iterator(dir)) {
            found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        // The raw file, its description, the WAV file.
        const test::WavFile wav = test::read_wav(test::file_bytes(found[2].string()));
        EXPECT_EQ("", wav.header_error);
        EXPECT_EQ(c.valid_samples, wav.samples.size());
        EXPECT_EQ("", test::difference_from_card(wav.samples, sim_config{1, 48, 0}));
        EXPECT_EQ(2 * c.valid_samples, fs::file_size(found[0]));
        // A run cut short by its card says so in each file: failed, why, and the frames it holds.
        const std::string end = "\"end\":{\"outcome\":\"failed\",\"why\":\"" + c.message +
                                "\",\"frames\":" + std::to_string(c.valid_samples) + ",";
        EXPECT_NE(std::string::npos, wav.description.find(end)) << wav.description;
        const std::string raw_description = contents(found[1]);
        EXPECT_NE(std::string::npos, raw_description.find(end)) << raw_description;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultTest,
    ::testing::Values(
        FaultCase{
            "configure", {fail}, 4, "card 0 did not accept the configuration (mode 1, rate 48000, option 0)", {}, 0},
        FaultCase{"start_command", {pass, fail}, 5, "card 0 did not start", {}, 0},
        FaultCase{"start_preamble", {pass, pass, pass, fail}, 5, "card 0 did not start", {}, 0},
        FaultCase{
            "first_read", after(started, 0, fail), 6, "reading from card 0 failed after 0 of 300000 samples", {}, 0},
        // A short delivery in the sixth block, which then stalls.
        FaultCase{"sixth_block",
                  after(after(started, 5, {SIM_FAULT_SHORT, 100}), 0, {SIM_FAULT_SHORT, 0}),
                  6,
                  "reading from card 0 failed after 58880 of 300000 samples",
                  {"a.raw.XXXXXX.partial", "a.raw.XXXXXX.partial.json", "a.wav.XXXXXX.partial"},
                  58880},
        FaultCase{
            "stop", after(started, 26, fail), 7, "card 0 did not stop", {"a.raw", "a.raw.json", "a.wav"}, 300000}));

// The writing runs beside the reading thread: memory it cannot have ends
// the run with its status, and the card is still stopped and closed.
TEST_F(ToolTest, AllocationFailureWhileWritingEndsTheRunAndStopsTheCard) {
    const simcard::HostCards cards({0});
    winapi_standin::clear_call_log();
    int blocks_written = 0;
    const auto sink = [&](const uint8_t *, uint32_t) -> std::string {
        if (++blocks_written == 2) {
            throw std::bad_alloc();
        }
        return {};
    };
    const recording::AcquisitionResult result = recording::acquire_samples(
        {0, 1, 48000, 0}, {300000, 11776, 2, recording::simulated_card_holds}, [](const uint8_t *, uint32_t) {}, sink,
        [](uint64_t, double, double) {}, [] { return false; });
    EXPECT_EQ(recording::ExitCode::out_of_memory, result.status);
    EXPECT_NE(result.messages.end(), std::find(result.messages.begin(), result.messages.end(),
                                               "out of memory while writing the outputs; each keeps what it holds"));
    EXPECT_EQ(2, blocks_written);
    EXPECT_EQ(1u, winapi_standin::call_log().opens.size());
    EXPECT_EQ(1u, winapi_standin::call_log().closes.size());
}

TEST_F(ToolTest, FailedReadIsStatedInTheSummary) {
    const simcard::HostCards cards({0});
    HANDLE control = sim_open_card(0);
    set_faults(control, after(started, 4, fail));
    CloseHandle(control);
    const Outcome result = run({"-n", "300000", "--wav", file("a.wav")});
    EXPECT_EQ(6, result.status);
    EXPECT_NE(std::string::npos, result.out.find("samples     47104 of 300000 planned; only these are valid"))
        << result.out;
    EXPECT_NE(std::string::npos,
              std::regex_replace(result.out, fresh_part, ".XXXXXX.partial")
                  .find("partial     " + file("a.wav") + ".XXXXXX.partial: the first 47104 samples, all valid\n"))
        << result.out;
}

TEST_F(ToolTest, FailedCloseHasItsStatusAndKeepsTheCompleteOutput) {
    corvane::test::RecordingDevice card(simcard::card_name(0));
    card.close_result = FALSE;
    const Outcome result = run({"-n", "1000", "--raw", file("a.raw")});
    EXPECT_EQ(8, result.status);
    EXPECT_EQ("corvane-acquire: closing card 0 failed\n", result.err);
    EXPECT_EQ((std::vector<std::string>{"a.raw", "a.raw.json"}), files_left());
}

} // namespace
} // namespace acquire
