#include "options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>

namespace acquire {
namespace {

using Action = ParsedArguments::Action;

std::string joined(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

TEST(Options, DefaultsAreOneSecondOfMode1At48kHzOnCard0) {
    const ParsedArguments parsed = parse_arguments({});
    ASSERT_EQ(Action::run, parsed.action) << parsed.error;
    const Options &o = parsed.options;
    EXPECT_EQ(0, o.card);
    EXPECT_EQ(1, o.mode);
    EXPECT_EQ(48000, o.rate);
    EXPECT_EQ(0, o.option);
    EXPECT_EQ(1u, o.channels);
    EXPECT_EQ(48000u, o.samples);
    EXPECT_EQ(4.0, o.buffer_seconds);
    EXPECT_TRUE(o.outputs.empty());
}

struct GoodCase {
    std::vector<std::string> args;
    int32_t card, mode, rate, option;
    uint32_t channels;
    uint64_t samples;
};

void PrintTo(const GoodCase &c, std::ostream *os) { *os << joined(c.args); }

class GoodArguments : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodArguments, Parse) {
    const GoodCase &c = GetParam();
    const ParsedArguments parsed = parse_arguments(c.args);
    ASSERT_EQ(Action::run, parsed.action) << parsed.error;
    const Options &o = parsed.options;
    EXPECT_EQ(c.card, o.card);
    EXPECT_EQ(c.mode, o.mode);
    EXPECT_EQ(c.rate, o.rate);
    EXPECT_EQ(c.option, o.option);
    EXPECT_EQ(c.channels, o.channels);
    EXPECT_EQ(c.samples, o.samples);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GoodArguments,
    ::testing::Values(GoodCase{{"--card", "9", "--mode", "4", "--option", "3"}, 9, 4, 48000, 3, 1, 48000},
                      GoodCase{{"--card=0", "--mode=0", "--rate=1000", "--option=0"}, 0, 0, 1000, 0, 1, 1000},
                      GoodCase{{"--rate", "1000000", "-n", "7"}, 0, 1, 1000000, 0, 1, 7},
                      // Seconds count frames at the rate they run at: 48999 runs at 48000,
                      // with four channels at 48750.
                      GoodCase{{"--rate", "48999", "-t", "0.5"}, 0, 1, 48999, 0, 1, 24000},
                      GoodCase{{"--rate", "48999", "-t", "2", "--channels", "4"}, 0, 1, 48999, 0, 4, 390000},
                      GoodCase{{"--seconds=2", "--channels", "3"}, 0, 1, 48000, 0, 3, 288000},
                      // Rounded to whole frames: 1.5 frames at 1 kHz.
                      GoodCase{{"--rate", "1000", "-t", "0.0015", "--channels", "2"}, 0, 1, 1000, 0, 2, 4},
                      GoodCase{{"--samples", "2000000000"}, 0, 1, 48000, 0, 1, 2000000000},
                      // The most a WAV file's 64-bit sizes hold in a signed file offset.
                      GoodCase{{"--samples", "4611686018427387863"}, 0, 1, 48000, 0, 1, 4611686018427387863u},
                      // A day of 16 channels at the top rate, beyond any 32-bit count.
                      GoodCase{
                          {"--rate", "62500", "-t", "86400", "--channels", "16"}, 0, 1, 62500, 0, 16, 86400000000u},
                      GoodCase{{"--channels", "16", "--samples", "32"}, 0, 1, 48000, 0, 16, 32},
                      GoodCase{{"--mode", "+2", "--mode", "3"}, 0, 3, 48000, 0, 1, 48000},
                      // A sign as the whole numbers take one, and an exponent.
                      GoodCase{{"-t", "+0.5"}, 0, 1, 48000, 0, 1, 24000},
                      GoodCase{{"-t", "5e-1"}, 0, 1, 48000, 0, 1, 24000}));

TEST(Options, OutputsKeepTheirOrderAndFormat) {
    const ParsedArguments parsed = parse_arguments({"--csv", "a.csv", "--raw=b.bin", "--wav", "c"});
    ASSERT_EQ(Action::run, parsed.action) << parsed.error;
    const auto &outputs = parsed.options.outputs;
    ASSERT_EQ(3u, outputs.size());
    EXPECT_EQ(recording::OutputFormat::csv, outputs[0].format);
    EXPECT_EQ("a.csv", outputs[0].path);
    EXPECT_EQ(recording::OutputFormat::raw, outputs[1].format);
    EXPECT_EQ("b.bin", outputs[1].path);
    EXPECT_EQ(recording::OutputFormat::wav, outputs[2].format);
    EXPECT_EQ("c", outputs[2].path);
}

// On Windows as well: a slash begins a file name, not an option.
TEST(Options, OutputNamesMayStartWithASlash) {
    const ParsedArguments parsed = parse_arguments({"--raw", "/records/a.bin", "--csv=/b.csv"});
    ASSERT_EQ(Action::run, parsed.action) << parsed.error;
    ASSERT_EQ(2u, parsed.options.outputs.size());
    EXPECT_EQ("/records/a.bin", parsed.options.outputs[0].path);
    EXPECT_EQ("/b.csv", parsed.options.outputs[1].path);
}

struct BadCase {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << joined(c.args); }

class BadArguments : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadArguments, AreRefusedWithTheReason) {
    const BadCase &c = GetParam();
    const ParsedArguments parsed = parse_arguments(c.args);
    EXPECT_EQ(Action::error, parsed.action);
    EXPECT_EQ(c.message, parsed.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadArguments,
    ::testing::Values(
        BadCase{{"--card", "10"}, "--card must be a whole number from 0 to 9, not '10'"},
        BadCase{{"--card", "-1"}, "--card must be a whole number from 0 to 9, not '-1'"},
        BadCase{{"--mode", "5"}, "--mode must be a whole number from 0 to 4, not '5'"},
        BadCase{{"--option=4"}, "--option must be a whole number from 0 to 3, not '4'"},
        BadCase{{"--rate", "999"}, "--rate must be a whole number from 1000 to 1000000, not '999'"},
        BadCase{{"--rate", "1000001"}, "--rate must be a whole number from 1000 to 1000000, not '1000001'"},
        BadCase{{"--rate", "48k"}, "--rate must be a whole number from 1000 to 1000000, not '48k'"},
        BadCase{{"--rate", "99999999999999999999"},
                "--rate must be a whole number from 1000 to 1000000, not '99999999999999999999'"},
        // An empty value is no value.
        BadCase{{"--rate="}, "--rate needs a value"},
        BadCase{{"--channels", "0"}, "--channels must be a whole number from 1 to 16, not '0'"},
        BadCase{{"-n", "0"}, "-n must be a whole number from 1 to 4611686018427387863, not '0'"},
        BadCase{{"--samples", "4611686018427387864"},
                "--samples must be a whole number from 1 to 4611686018427387863, not '4611686018427387864'"},
        BadCase{{"--samples", "9223372036854775807"},
                "--samples must be a whole number from 1 to 4611686018427387863, not '9223372036854775807'"},
        // One past the largest 64-bit integer does not wrap around.
        BadCase{{"--samples", "9223372036854775808"},
                "--samples must be a whole number from 1 to 4611686018427387863, not '9223372036854775808'"},
        BadCase{{"--samples", "5", "--channels", "2"}, "--samples must be a multiple of --channels (2), not 5"},
        BadCase{{"-t", "0"}, "-t must be a number of seconds above 0, not '0'"},
        BadCase{{"--seconds", "nan"}, "--seconds must be a number of seconds above 0, not 'nan'"},
        BadCase{{"--seconds", "1s"}, "--seconds must be a number of seconds above 0, not '1s'"},
        BadCase{{"--seconds", "0.00001"},
                "--seconds 0.00001 at 48000 frames/s gives 0 samples; it must give 1 to "
                "4611686018427387863"},
        // The double next to the bound is 2^62, above it: refused in integers.
        BadCase{{"--rate", "1000000", "--seconds", "4611686018427.3879"},
                "--seconds 4611686018427.3879 at 1000000 frames/s gives 4611686018427387904 samples; it must give 1 "
                "to 4611686018427387863"},
        BadCase{{"--rate", "62500", "--seconds", "4611686018427.3879", "--channels", "16"},
                "--seconds 4611686018427.3879 at 62500 frames/s gives 4611686018427387904 samples; it must give 1 "
                "to 4611686018427387863"},
        // The card makes at most 1000000 samples a second in all.
        BadCase{{"--rate", "250001", "--channels", "4"},
                "--rate 250001 of 4 channels asks the card for 1000004 samples/s; it makes at most 1000000, 250000 "
                "a channel"},
        BadCase{{"--channels", "16", "--rate", "1000000", "-n", "16"},
                "--rate 1000000 of 16 channels asks the card for 16000000 samples/s; it makes at most 1000000, "
                "62500 a channel"},
        BadCase{{"--card-buffer", "-1"}, "--card-buffer must be a whole number from 0 to 2147483647, not '-1'"},
        // Counts beyond any integer type are said as they are, not wrapped.
        BadCase{{"--rate", "500000", "--seconds", "1e300", "--channels", "2"},
                "--seconds 1e300 at 500000 frames/s gives 1e+306 samples; it must give 1 to 4611686018427387863"},
        BadCase{{"-n", "10", "-t", "1"}, "give --samples or --seconds, not both"},
        BadCase{{"--continuous", "-t", "1"}, "give --continuous or a count (--samples, --seconds), not both"},
        BadCase{{"-n", "10", "--continuous"}, "give --continuous or a count (--samples, --seconds), not both"},
        BadCase{{"--continuous=yes"}, "--continuous takes no value"},
        // Nor any other value, not even none, nor on help and version.
        BadCase{{"--continuous="}, "--continuous takes no value"},
        BadCase{{"--continuous=true"}, "--continuous takes no value"}, BadCase{{"--help=1"}, "--help takes no value"},
        BadCase{{"--help="}, "--help takes no value"}, BadCase{{"--version=x"}, "--version takes no value"},
        // Seconds in decimal notation only, as the whole numbers take theirs.
        BadCase{{"--seconds", "0x10"}, "--seconds must be a number of seconds above 0, not '0x10'"},
        BadCase{{"--seconds=0x1p-2"}, "--seconds must be a number of seconds above 0, not '0x1p-2'"},
        BadCase{{"-t", " 1"}, "-t must be a number of seconds above 0, not ' 1'"},
        BadCase{{"-t", "1 "}, "-t must be a number of seconds above 0, not '1 '"},
        BadCase{{"-t", "inf"}, "-t must be a number of seconds above 0, not 'inf'"},
        BadCase{{"--buffer", "\t2"}, "--buffer must be a number of seconds above 0, not '\t2'"},
        BadCase{{"--buffer", "0"}, "--buffer must be a number of seconds above 0, not '0'"},
        BadCase{{"--buffer=60.5"}, "--buffer must be at most 60 seconds, not '60.5'"},
        BadCase{{"--card"}, "--card needs a value"},
        // What looks like an option is never taken for a value.
        BadCase{{"--card", "--mode", "2"}, "--card needs a value"}, BadCase{{"--wav"}, "--wav needs a file name"},
        BadCase{{"--wav", "a.wav", "--wav", "b.wav"}, "--wav given twice"},
        BadCase{{"--wav", "same", "--csv", "same"}, "'same' given for two outputs"},
        BadCase{{"--csv="}, "--csv needs a file name"}, BadCase{{"--frobnicate"}, "unknown argument '--frobnicate'"},
        BadCase{{"card", "0"}, "unknown argument 'card'"},
        // Channel setups, refused before anything is opened.
        BadCase{{"--sensor", "x:0mV/g"}, "--sensor 'x:0mV/g': '0mV/g' must be a finite number above 0"},
        BadCase{{"--sensor", "x:-100mV/g"}, "--sensor 'x:-100mV/g': '-100mV/g' must be a finite number above 0"},
        BadCase{{"--sensor", "x:nanmV/g"}, "--sensor 'x:nanmV/g': 'nanmV/g' must be a finite number above 0"},
        BadCase{{"--sensor", "x:100mV/furlong"},
                "--sensor 'x:100mV/furlong': unknown unit 'furlong' (known: g, m/s\u00b2, m/s, mm/s, in/s, Pa, kPa, "
                "psi, N, kN, lbf, V, mV)"},
        BadCase{{"--sensor", ":"}, "--sensor ':': '' does not start with a number"},
        BadCase{{"--sensor", "a", "--sensor", "b"}, "--sensor given for 2 channels, the run has 1 (--channels)"},
        BadCase{{"--sensor", "a", "--setup", "s.json"}, "give the channels by --setup or by --sensor, not both"},
        BadCase{{"--volts-per-count", "0"}, "--volts-per-count must be a number of volts above 0, not '0'"},
        BadCase{{"--volts-per-count", "inf"}, "--volts-per-count must be a number of volts above 0, not 'inf'"},
        BadCase{{"--setup"}, "--setup needs a file name"},
        BadCase{{"--trigger", "1"}, "--trigger 1: give it as CH:LEVEL[:rising|falling|both]"},
        BadCase{{"--trigger", ":100"}, "--trigger :100: give it as CH:LEVEL[:rising|falling|both]"},
        BadCase{{"--trigger", "1:abc"}, "--trigger 1:abc: the level must be a number, not 'abc'"},
        BadCase{{"--trigger", "1:nan"}, "--trigger 1:nan: the level must be a number, not 'nan'"},
        BadCase{{"--trigger", "1:100:up"}, "--trigger 1:100:up: the edge must be rising, falling or both, not 'up'"},
        BadCase{{"--trigger", "2:100"}, "--trigger 2:100: channel 2 is not one of the stream's channels, 1 to 1"},
        BadCase{{"--trigger", "0:100"}, "--trigger 0:100: channel 0 is not one of the stream's channels, 1 to 1"},
        BadCase{{"--trigger", "hammer:100"},
                "--trigger hammer:100: no channel is named 'hammer' (give its number, 1 to 1, or a name from the "
                "channel setup)"},
        BadCase{{"--trigger", "1:40000"},
                "--trigger 1:40000: the level 40000 counts is out of the channel's range, -32768 to 32767 counts"},
        BadCase{{"--sensor", "a:100mV/g", "--volts-per-count", "0.0001", "--trigger", "a:-40:falling"},
                "--trigger a:-40:falling: the level -40 g is out of the channel's range, -32.768 to 32.767 g"},
        BadCase{{"--trigger-rms", "1:100"}, "--trigger-rms 1:100: give it as CH:LEVEL:WINDOW"},
        BadCase{{"--trigger-rms", "1:100:0"},
                "--trigger-rms 1:100:0: the window must be a number of seconds above 0 and at most 60, not '0'"},
        BadCase{{"--trigger-rms", "1:100:61"},
                "--trigger-rms 1:100:61: the window must be a number of seconds above 0 and at most 60, not '61'"},
        BadCase{{"--trigger-rms", "1:0:0.1"},
                "--trigger-rms 1:0:0.1: the level 0 counts is out of the channel's range, above 0 to 32768 counts"},
        BadCase{{"--pre", "-1"}, "--pre must be a number of seconds from 0, not '-1'"},
        BadCase{{"--pre", "nan"}, "--pre must be a number of seconds from 0, not 'nan'"},
        BadCase{{"--post", "0"}, "--post must be a number of seconds above 0, not '0'"},
        BadCase{{"--holdoff", "-0.5"}, "--holdoff must be a number of seconds from 0, not '-0.5'"},
        BadCase{{"--trigger", "1:100", "--pre", "3", "--post", "2"},
                "--pre 3 and --post 2 make events of 5 s, longer than the ring's 4 s that holds them: give a "
                "--buffer of at least 5"},
        BadCase{{"--trigger", "1:100", "--pre", "0.5", "--buffer", "0.4"},
                "--pre 0.5 and --post 1 make events of 1.5 s, longer than the ring's 0.4 s that holds them: give a "
                "--buffer of at least 1.5"},
        BadCase{{"--rate", "1000", "--trigger", "1:100", "--post", "0.0001"},
                "--post 0.0001 holds no frame at 1000 frames/s"},
        BadCase{{"--events", "e-%n.wav"}, "--events and --event-log need a --trigger or --trigger-rms"},
        BadCase{{"--event-log", "log.csv"}, "--events and --event-log need a --trigger or --trigger-rms"},
        BadCase{{"--trigger", "1:100", "--events", "e-%H%M%S.wav"},
                "--events: name pattern 'e-%H%M%S.wav' can give two files of one run the same name (files may start "
                "within one second): put %n in it"},
        BadCase{{"--trigger", "1:100", "--events", "e-%n.txt"},
                "--events 'e-%n.txt': the name must end in .wav, .csv or .raw"},
        BadCase{
            {"--trigger", "1:100", "--events", "e-%q%n.wav"},
            "--events: name pattern 'e-%q%n.wav' has the unknown field '%q' (known: %Y %m %d %j %H %M %S %f %n %%)"},
        BadCase{{"--trigger", "1:100", "--event-log", "log.txt"},
                "--event-log 'log.txt': the name must end in .csv or .jsonl"},
        BadCase{{"--trigger", "1:100", "--events"}, "--events needs a file name pattern"},
        BadCase{{"--trigger", "1:100", "--events", "e%n.csv", "--event-log", "e000001.csv"},
                "--events 'e%n.csv' can give the name of the --event-log 'e000001.csv'"},
        BadCase{{"--trigger", "1:100", "--csv", "log.csv", "--event-log", "log.csv"},
                "--event-log 'log.csv' is also the name of an output"},
        BadCase{{"--trigger", "1:100", "--events", "%n.wav", "--raw", "000007.wav"},
                "--events '%n.wav' can give the name of the output '000007.wav'"},
        BadCase{{"--split", "1", "--wav", "r/%n.wav", "--trigger", "1:100", "--events", "r/%n.wav"},
                "--events 'r/%n.wav' and the split output's pattern 'r/%n.wav' can give the same name"},
        BadCase{{"--split", "1", "--wav", "%n.wav", "--trigger", "1:100", "--events", "%3n.wav"},
                "--events '%3n.wav' and the split output's pattern '%n.wav' can give the same name"},
        BadCase{{"--split", "1", "--csv", "%n.csv", "--trigger", "1:100", "--event-log", "000003.csv"},
                "--event-log '000003.csv' is a name the split output's pattern '%n.csv' can give"}));

// Levels in the channel's unit become counts, by number or by name; seconds
// become frames at the rate.
TEST(Options, EventCaptureIsInCountsAndFrames) {
    const ParsedArguments parsed =
        parse_arguments({"--rate",        "10000",      "--channels",        "2",      "--sensor",  "a:100mV/g",
                         "--sensor",      "b:100mV/g",  "--volts-per-count", "0.0001", "--trigger", "b:2:falling",
                         "--trigger-rms", "1:0.5:0.01", "--trigger",         "1:-3.5", "--pre",     "0.1",
                         "--post",        "0.2"});
    ASSERT_EQ(Action::run, parsed.action) << parsed.error;
    ASSERT_TRUE(parsed.options.capture);
    const recording::CaptureSettings &capture = *parsed.options.capture;
    EXPECT_EQ(2u, capture.channels);
    EXPECT_EQ(1000u, capture.pre_frames);
    EXPECT_EQ(2000u, capture.post_frames);
    EXPECT_EQ(2000u, capture.holdoff_frames) << "the post by default";
    ASSERT_EQ(3u, capture.triggers.size());
    EXPECT_EQ(recording::Trigger::Kind::level, capture.triggers[0].kind);
    EXPECT_EQ(1u, capture.triggers[0].channel);
    EXPECT_DOUBLE_EQ(2000, capture.triggers[0].level);
    EXPECT_EQ(recording::Edge::falling, capture.triggers[0].edge);
    EXPECT_EQ(recording::Trigger::Kind::rms, capture.triggers[1].kind);
    EXPECT_EQ(0u, capture.triggers[1].channel);
    EXPECT_DOUBLE_EQ(500, capture.triggers[1].level);
    EXPECT_EQ(100u, capture.triggers[1].window_frames);
    EXPECT_DOUBLE_EQ(-3500, capture.triggers[2].level);
    EXPECT_EQ(recording::Edge::rising, capture.triggers[2].edge);

    const ParsedArguments counts = parse_arguments({"--trigger", "1:-32768:both", "--holdoff", "0", "--pre", "0"});
    ASSERT_EQ(Action::run, counts.action) << counts.error;
    EXPECT_DOUBLE_EQ(-32768, counts.options.capture->triggers[0].level);
    EXPECT_EQ(0u, counts.options.capture->holdoff_frames);
    EXPECT_EQ(0u, counts.options.capture->pre_frames);
    EXPECT_FALSE(parse_arguments({}).options.capture);
}

struct SplitCase {
    std::vector<std::string> args;
    uint64_t frames_per_file;
};

// Seconds in any of their units and sizes of samples become frames a file.
TEST(Options, SplitIsInFramesAFile) {
    for (const SplitCase &c : {
             SplitCase{{"--rate", "1000", "--split", "60"}, 60000},
             SplitCase{{"--rate", "1000", "--split", "2.5s"}, 2500},
             SplitCase{{"--rate", "1000", "--split", "1.5min"}, 90000},
             SplitCase{{"--rate", "1000", "--split", "1h"}, 3600000},
             SplitCase{{"--rate", "1000", "--split", "1d"}, 86400000},
             SplitCase{{"--rate", "1000", "--split", "0.0004"}, 0},
             SplitCase{{"--split", "1MiB"}, 524288},
             SplitCase{{"--split", "1MB"}, 500000},
             SplitCase{{"--channels", "2", "--split", "2KiB"}, 512},
             SplitCase{{"--channels", "3", "--split", "1kB"}, 166},
         }) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--wav", "rec-%n.wav", "--keep", "7", "--keep-free", "2GB"});
        const ParsedArguments parsed = parse_arguments(args);
        if (c.frames_per_file == 0) {
            EXPECT_EQ(Action::error, parsed.action) << joined(c.args);
            EXPECT_NE(std::string::npos, parsed.error.find("less than one frame")) << parsed.error;
            continue;
        }
        ASSERT_EQ(Action::run, parsed.action) << joined(c.args) << ": " << parsed.error;
        EXPECT_EQ(c.frames_per_file, parsed.options.split_frames) << joined(c.args);
        ASSERT_EQ(1u, parsed.options.split_series.size());
        EXPECT_EQ("rec-%n.wav", parsed.options.split_series[0].pattern.text());
        EXPECT_EQ(7u, parsed.options.retention.keep_files.value_or(0));
        EXPECT_EQ(2000000000u, parsed.options.retention.keep_free_bytes.value_or(0));
    }
    EXPECT_EQ(0u, parse_arguments({"--wav", "rec-%n.wav"}).options.split_frames);
}

TEST(Options, HelpAndVersionEndTheParsing) {
    EXPECT_EQ(Action::help, parse_arguments({"--card", "0", "-h", "--bogus"}).action);
    EXPECT_EQ(Action::help, parse_arguments({"--help"}).action);
    EXPECT_EQ(Action::version, parse_arguments({"-V"}).action);
    EXPECT_EQ(Action::version, parse_arguments({"--version"}).action);
}

TEST(Options, HelpStatesTheDefaultsAndExitStatuses) {
    const std::string help = help_text();
    for (const char *part :
         {"(default 0)", "(default 1)", "(default 48000)", "truncated to where", "10 interrupted", "12 samples lost",
          "13 out of memory", "FILE.XXXXXX.partial", "FILE - is standard output"}) {
        EXPECT_NE(std::string::npos, help.find(part)) << part << " missing from:\n" << help;
    }
}

TEST(Options, HelpFitsEightyColumns) {
    std::istringstream help(help_text());
    for (std::string line; std::getline(help, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST(Options, ContinuousAndBuffersAreTaken) {
    EXPECT_EQ(131072u, parse_arguments({}).options.card_buffer);
    EXPECT_EQ(4096u, parse_arguments({"--card-buffer", "4096"}).options.card_buffer);
    const ParsedArguments parsed = parse_arguments({"--continuous", "--buffer", "0.5"});
    ASSERT_EQ(Action::run, parsed.action) << parsed.error;
    EXPECT_TRUE(parsed.options.continuous);
    EXPECT_EQ(0u, parsed.options.samples);
    EXPECT_EQ(0.5, parsed.options.buffer_seconds);
    EXPECT_FALSE(parse_arguments({}).options.continuous);
}

} // namespace
} // namespace acquire
