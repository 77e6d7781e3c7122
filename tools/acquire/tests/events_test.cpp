// corvane-acquire's event capture against the host twin's counter (mode 0),
// whose sample n is n mod 65536 read as signed: each crossing's frame is
// known, and so is every sample an event file must hold.
#include "tool_run.h"

#include "host_cards.h"
#include "sim_card.h"
#include "sim_transients.h"
#include "temp_folder.h"
#include "wav_file.h"

#include <winapi_standin/device_table.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace acquire {
namespace {

namespace fs = std::filesystem;

using test_run::Outcome;
using test_run::run;

std::vector<std::string> lines_of(const fs::path &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The fields of a CSV line without quotes, an empty last one too.
std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> fields{""};
    for (const char c : line) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

int16_t counter(uint64_t sample) { return static_cast<int16_t>(static_cast<uint16_t>(sample)); }

class EventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = ::test::make_temp_folder("acquire-events-" +
                                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        winapi_standin::clear_call_log();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string &name) const { return (dir / name).string(); }

    fs::path dir;
};

struct Expected {
    uint64_t trigger_frame;
    uint32_t channel; // from 0
};

struct CounterCase {
    const char *name;
    std::vector<std::string> trigger;
    uint32_t channels;
    std::vector<Expected> events;
};

void PrintTo(const CounterCase &c, std::ostream *out) { *out << c.name; }

class CounterEvents : public EventsTest, public ::testing::WithParamInterface<CounterCase> {};

// 500 frames before each trigger and 1000 from it on, at 10000 frames/s.
TEST_P(CounterEvents, EachCrossingIsOneFileOfPreAndPostFramesWithTheTriggerAtPre) {
    const CounterCase &c = GetParam();
    const simcard::HostCards cards({0});
    std::vector<std::string> args{
        "--mode", "0",    "--rate", "10000", "--channels", std::to_string(c.channels), "-n",          "200000",
        "--pre",  "0.05", "--post", "0.1",   "--events",   file("ev-%n.wav"),          "--event-log", file("log.csv")};
    args.insert(args.end(), c.trigger.begin(), c.trigger.end());
    const Outcome result = run(args);
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("events      " + std::to_string(c.events.size()) +
                                                 " captured\nevent log   " + file("log.csv") + "\n"))
        << result.out;

    const std::vector<std::string> log = lines_of(dir / "log.csv");
    ASSERT_EQ(c.events.size() + 1, log.size());
    EXPECT_EQ("number,time,trigger_frame,first_frame,frames,channel,name,peak_counts,peak,unit,complete,"
              "joined_triggers,file",
              log[0]);
    for (size_t n = 0; n < c.events.size(); ++n) {
        const uint64_t trigger = c.events[n].trigger_frame;
        const uint32_t channel = c.events[n].channel;
        const std::vector<std::string> fields = fields_of(log[n + 1]);
        ASSERT_EQ(13u, fields.size()) << log[n + 1];
        EXPECT_EQ(std::to_string(n + 1), fields[0]);
        EXPECT_EQ(std::to_string(trigger), fields[2]) << "event " << n + 1;
        EXPECT_EQ(std::to_string(trigger - 500), fields[3]);
        EXPECT_EQ("1500", fields[4]);
        EXPECT_EQ(std::to_string(channel + 1), fields[5]);
        EXPECT_EQ("counts", fields[9]);
        EXPECT_EQ("true", fields[10]);
        char name[32];
        std::snprintf(name, sizeof name, "ev-%06zu.wav", n + 1);
        EXPECT_EQ(file(name), fields[12]);

        const test::WavFile wav = test::read_wav(test::file_bytes(file(name)));
        EXPECT_EQ("", wav.header_error);
        EXPECT_EQ(c.channels, wav.channels);
        EXPECT_EQ(10000u, wav.rate);
        ASSERT_EQ(1500u * c.channels, wav.samples.size()) << name;
        const uint64_t first_sample = (trigger - 500) * c.channels;
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            ASSERT_EQ(counter(first_sample + i), wav.samples[i]) << name << " sample " << i;
        }
        EXPECT_EQ(counter(trigger * c.channels + channel), wav.samples[500 * c.channels + channel]);
        EXPECT_NE(std::string::npos, wav.description.find("\"trigger_frame\":" + std::to_string(trigger) +
                                                          ",\"trigger_index\":500,\"frames\":1500,"))
            << wav.description;
        EXPECT_NE(std::string::npos, wav.description.find("\"end\":{\"outcome\":\"complete\",\"why\":null,"))
            << wav.description;
    }
    EXPECT_FALSE(fs::exists(file("ev-" + std::string(6 - 1, '0') + std::to_string(c.events.size() + 1) + ".wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CounterEvents,
    ::testing::Values(
        // Sample f of one channel is f mod 65536, signed: 1000 is first reached at
        // frame 1000, the wrap to -32768 falls past 0 at 32768 and 0 is reached
        // from below at 65536.
        CounterCase{"rising", {"--trigger", "1:1000"}, 1, {{1000, 0}, {66536, 0}, {132072, 0}, {197608, 0}}},
        CounterCase{"falling", {"--trigger", "1:0:falling"}, 1, {{32768, 0}, {98304, 0}, {163840, 0}}},
        CounterCase{"both",
                    {"--trigger", "1:0:both"},
                    1,
                    {{32768, 0}, {65536, 0}, {98304, 0}, {131072, 0}, {163840, 0}, {196608, 0}}},
        // Channel 1 of frame f is 2f, channel 2 is 2f + 1: 1001 at frame 500,
        // again every 32768; -32768 on channel 1 at 16384, again every 32768.
        CounterCase{
            "second of two channels", {"--trigger", "2:1001"}, 2, {{500, 1}, {33268, 1}, {66036, 1}, {98804, 1}}},
        CounterCase{"two triggers",
                    {"--trigger", "2:1001", "--trigger", "1:-32768:falling"},
                    2,
                    {{500, 1}, {16384, 0}, {33268, 1}, {49152, 0}, {66036, 1}, {81920, 0}, {98804, 1}}}));

// The transient signal's bursts as the card's truth tells them, and the
// events a run over them captures.
struct TransientCase {
    const char *name;
    uint32_t channels;
    uint32_t seed;
    std::vector<std::string> triggers;
    // Per channel (from 0): the sign of the level that fires on it, 0 for
    // none; an RMS trigger fires within its window from the burst's start.
    std::vector<int> level_signs;
    bool rms;
};

void PrintTo(const TransientCase &c, std::ostream *out) { *out << c.name; }

class TransientEvents : public EventsTest, public ::testing::WithParamInterface<TransientCase> {};

constexpr uint32_t transient_rate = 10000;
constexpr uint64_t transient_frames = 40 * 1000; // 40 slots of 100 ms
constexpr uint64_t pre_frames = 200;
constexpr uint64_t post_frames = 300;
constexpr int32_t level = 4000;
constexpr uint64_t rms_window_frames = 50;

// Every burst on a triggered channel is one event, none else: the trigger
// where the truth says the burst first reaches the level, the peak the
// burst's, and the file the card's samples, pre + post frames of them
// unless the run ends within the event.
TEST_P(TransientEvents, EveryBurstIsCapturedOnceWhereTheTruthPutsIt) {
    const TransientCase &c = GetParam();
    const simcard::HostCards cards({0}, simcard::unpaced, c.seed);
    std::vector<std::string> args{"--mode",      "0",
                                  "--option",    std::to_string(c.channels),
                                  "--channels",  std::to_string(c.channels),
                                  "--rate",      std::to_string(transient_rate),
                                  "-n",          std::to_string(transient_frames * c.channels),
                                  "--pre",       "0.02",
                                  "--post",      "0.03",
                                  "--holdoff",   "0.01",
                                  "--events",    file("%n.wav"),
                                  "--event-log", file("log.csv")};
    args.insert(args.end(), c.triggers.begin(), c.triggers.end());
    const Outcome result = run(args);
    ASSERT_EQ(0, result.status) << result.err;

    sim_config config{0, transient_rate * c.channels / 1000, c.channels};
    config.seed = c.seed;
    std::vector<sim_transient> bursts(100);
    bursts.resize(sim_transients_between(&config, 0, transient_frames, bursts.data(), bursts.size()));
    std::vector<std::pair<uint64_t, sim_transient>> expected; // trigger frame, burst
    for (const sim_transient &burst : bursts) {
        const int sign = c.level_signs[burst.channel];
        if (sign == 0) {
            continue;
        }
        const uint64_t reaching = sim_transient_first_reaching(&config, &burst, sign * level);
        if (reaching < burst.frame + burst.frames) {
            expected.emplace_back(reaching, burst);
        }
    }
    ASSERT_GE(expected.size(), 5u) << "the seed gives too few bursts to tell";

    const std::vector<std::string> log = lines_of(dir / "log.csv");
    ASSERT_EQ(expected.size() + 1, log.size()) << result.out;
    for (size_t n = 0; n < expected.size(); ++n) {
        const auto &[reaching, burst] = expected[n];
        const std::vector<std::string> fields = fields_of(log[n + 1]);
        ASSERT_EQ(13u, fields.size()) << log[n + 1];
        const uint64_t trigger = std::stoull(fields[2]);
        if (c.rms) {
            EXPECT_GE(trigger, burst.frame) << "event " << n + 1;
            EXPECT_LT(trigger, burst.frame + rms_window_frames) << "event " << n + 1;
        } else {
            EXPECT_EQ(reaching, trigger) << "event " << n + 1 << " on channel " << burst.channel + 1;
        }
        EXPECT_EQ(std::to_string(burst.channel + 1), fields[5]) << "event " << n + 1;
        EXPECT_EQ(std::to_string(burst.peak), fields[7]) << "event " << n + 1;
        const bool complete = trigger + post_frames <= transient_frames;
        EXPECT_EQ(complete ? "true" : "false", fields[10]) << "event " << n + 1;

        const test::WavFile wav = test::read_wav(test::file_bytes(fields[12]));
        const uint64_t frames = complete ? pre_frames + post_frames : transient_frames - (trigger - pre_frames);
        ASSERT_EQ(frames * c.channels, wav.samples.size()) << fields[12];
        const uint64_t first_sample = (trigger - pre_frames) * c.channels;
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            ASSERT_EQ(static_cast<int16_t>(sim_sample(&config, first_sample + i)), wav.samples[i])
                << fields[12] << " sample " << i;
        }
        EXPECT_NE(std::string::npos, wav.description.find("\"trigger_index\":200,")) << wav.description;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TransientEvents,
    ::testing::Values(
        TransientCase{"rising", 1, 7, {"--trigger", "1:4000"}, {1}, false},
        TransientCase{"falling", 1, 7, {"--trigger", "1:-4000:falling"}, {-1}, false},
        TransientCase{"rising on one of two", 2, 12345, {"--trigger", "2:4000:rising"}, {0, 1}, false},
        TransientCase{"rising and falling on three",
                      3,
                      99,
                      {"--trigger", "1:4000", "--trigger", "3:-4000:falling"},
                      {1, 0, -1},
                      false},
        TransientCase{
            "rms on two", 2, 3, {"--trigger-rms", "1:2000:0.005", "--trigger-rms", "2:2000:0.005"}, {1, 1}, true}));

TEST_F(EventsTest, AnEventTheRunEndsWithinHoldsWhatThereIsAndIsMarked) {
    const simcard::HostCards cards({0});
    const Outcome result = run({"--mode", "0", "--rate", "10000", "-n", "66936", "--pre", "0.05", "--post", "0.1",
                                "--trigger", "1:1000", "--events", file("%n.wav"), "--event-log", file("log.jsonl")});
    ASSERT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos,
              result.out.find("events      2 captured (1 incomplete: the run began or ended within them)\n"))
        << result.out;
    const test::WavFile wav = test::read_wav(test::file_bytes(file("000002.wav")));
    ASSERT_EQ(900u, wav.samples.size()) << "500 before the trigger at 66536 and 400 up to the end";
    EXPECT_EQ(counter(66036), wav.samples[0]);
    EXPECT_NE(std::string::npos, wav.description.find("\"complete\":false}")) << wav.description;
    EXPECT_NE(std::string::npos, wav.description.find("\"end\":{\"outcome\":\"interrupted\","
                                                      "\"why\":\"the run began or ended within the event\","))
        << wav.description;
    const std::vector<std::string> log = lines_of(dir / "log.jsonl");
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(0u, log[1].rfind("{\"number\":2,\"time\":\"", 0)) << log[1];
    EXPECT_NE(std::string::npos, log[1].find("\"trigger_frame\":66536,\"first_frame\":66036,\"frames\":900,"
                                             "\"channel\":1,\"name\":\"\",\"peak_counts\":1399,"))
        << log[1];
    EXPECT_NE(std::string::npos,
              log[1].find("\"complete\":false,\"joined_triggers\":0,\"file\":\"" + file("000002.wav") + "\"}"))
        << log[1];
}

// A CSV event file counts its frames and times in the run, as the event log
// does, and describes the run's start and its own.
TEST_F(EventsTest, ACsvEventFileCountsFramesInTheRun) {
    const simcard::HostCards cards({0});
    const Outcome result = run({"--mode", "0", "--rate", "10000", "-n", "70000", "--pre", "0.01", "--post", "0.01",
                                "--trigger", "1:1000", "--events", file("%n.csv")});
    ASSERT_EQ(0, result.status) << result.err;
    const std::vector<std::string> lines = lines_of(dir / "000001.csv");
    ASSERT_EQ(203u, lines.size()) << "the description, the header, 200 frames and the description";
    EXPECT_EQ("frame,time_s,ch1", lines[1]);
    EXPECT_EQ("900,0.0900000,900", lines[2]);
    EXPECT_EQ("1099,0.1099000,1099", lines[201]);
    EXPECT_NE(std::string::npos, lines[202].find("\"first_frame\":900,\"file_number\":null,")) << lines[202];
}

// Runs one after another add to one log; the CSV, empty at first, keeps its
// one header.
TEST_F(EventsTest, AnEventLogThatExistsIsAddedTo) {
    const simcard::HostCards cards({0});
    std::ofstream(file("log.csv")).close();
    for (int round = 0; round < 2; ++round) {
        const Outcome result = run({"--mode", "0", "--rate", "10000", "-n", "70000", "--pre", "0", "--post", "0.01",
                                    "--trigger", "1:1000", "--event-log", file("log.csv")});
        ASSERT_EQ(0, result.status) << result.err;
    }
    const std::vector<std::string> log = lines_of(dir / "log.csv");
    ASSERT_EQ(5u, log.size());
    EXPECT_EQ(0u, log[0].rfind("number,", 0));
    for (const size_t line : {1, 3}) {
        const std::vector<std::string> fields = fields_of(log[line]);
        ASSERT_EQ(13u, fields.size()) << log[line];
        EXPECT_EQ("1000", fields[2]);
        EXPECT_EQ("", fields[12]) << "no file without --events";
    }
}

TEST_F(EventsTest, EventsOrALogWhoseFolderIsMissingAreRefusedBeforeTheCard) {
    const simcard::HostCards cards({0});
    const Outcome result = run({"--trigger", "1:100", "--events", file("missing/%n.wav"), "--event-log",
                                file("log.csv"), "--wav", file("a.wav")});
    EXPECT_EQ(2, result.status);
    EXPECT_EQ("corvane-acquire: --events '" + file("missing/%n.wav") + "': its folder '" + file("missing") +
                  "' is not there\n",
              result.err);
    EXPECT_TRUE(winapi_standin::call_log().opens.empty());
    EXPECT_TRUE(fs::is_empty(dir));

    const Outcome log = run({"--trigger", "1:100", "--event-log", file("missing/log.csv"), "--wav", file("a.wav")});
    EXPECT_EQ(2, log.status);
    EXPECT_EQ("corvane-acquire: cannot open the event log '" + file("missing/log.csv") +
                  "': No such file or directory\n",
              log.err);
    EXPECT_TRUE(winapi_standin::call_log().opens.empty());
    EXPECT_TRUE(fs::is_empty(dir));
}

struct BadCapture {
    const char *name;
    // Names that begin with @ are in the test's folder.
    std::vector<std::string> args;
    // What standard error says.
    std::string says;
};

void PrintTo(const BadCapture &c, std::ostream *out) { *out << c.name; }

class BadCaptures : public EventsTest, public ::testing::WithParamInterface<BadCapture> {};

// Refused before the card opens, with exit 2: not the recording, the event
// files nor the log are begun.
TEST_P(BadCaptures, AreRefusedBeforeTheCardWithNothingWritten) {
    const BadCapture &c = GetParam();
    const simcard::HostCards cards({0});
    std::vector<std::string> args = c.args;
    for (std::string &arg : args) {
        if (arg.rfind("@", 0) == 0) {
            arg = file(arg.substr(1));
        }
    }
    args.insert(args.end(), {"--wav", file("a.wav"), "--event-log", file("log.csv")});
    const Outcome result = run(args);
    EXPECT_EQ(2, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(c.says)) << result.err;
    EXPECT_TRUE(winapi_standin::call_log().opens.empty());
    EXPECT_TRUE(fs::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCaptures,
    ::testing::Values(
        BadCapture{"level out of range", {"--trigger", "1:-32769"}, "out of the channel's range"},
        BadCapture{"channel beyond the channels", {"--channels", "2", "--trigger", "3:100"}, "channel 3 is not one"},
        BadCapture{"pre negative", {"--trigger", "1:100", "--pre", "-0.1"}, "--pre must be"},
        BadCapture{"pre NaN", {"--trigger", "1:100", "--pre", "nan"}, "--pre must be"},
        BadCapture{"post negative", {"--trigger", "1:100", "--post", "-1"}, "--post must be"},
        BadCapture{"post NaN", {"--trigger", "1:100", "--post", "nan"}, "--post must be"},
        BadCapture{"holdoff negative", {"--trigger", "1:100", "--holdoff", "-1"}, "--holdoff must be"},
        BadCapture{"holdoff NaN", {"--trigger", "1:100", "--holdoff", "nan"}, "--holdoff must be"},
        BadCapture{"pre longer than the ring", {"--trigger", "1:100", "--pre", "10"}, "longer than the ring's"},
        BadCapture{"event names that repeat", {"--trigger", "1:100", "--events", "@ev-%H%M%S.wav"}, "same name"},
        BadCapture{
            "log that is an output", {"--trigger", "1:100", "--csv", "@log.csv"}, "is also the name of an output"},
        BadCapture{"event files that take the name of an output",
                   {"--trigger", "1:100", "--events", "@%n.wav", "--raw", "@000007.wav"},
                   "can give the name of the output"},
        BadCapture{"event names out of their folder",
                   {"--trigger", "1:100", "--events", "@ev/%Y/../../%n.wav"},
                   "climbs out"}));

} // namespace
} // namespace acquire
