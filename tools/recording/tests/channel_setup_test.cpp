/*
 * Checks how a channel setup travels from JSON text to the scale that turns a card's counts into
 * physical units. One table feeds parse_channel_setup input it must refuse and compares the whole
 * message and the field it names. Another parses a setup with one channel and works out its scale
 * with channel_scale, which needs both the card's volts per count and the channel's sensitivity.
 * The remaining tests cover the channel count of a run, writing a setup back as JSON, the list of
 * units and the sound pressure level.
 */
#include "channel_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace {

using recording::channel_scale;
using recording::parse_channel_setup;
using recording::SetupError;

// A JSON text that must be refused and the complete message expected for it. The message is
// compared as a whole, so a change to its wording, or to the list of known units, has to be made
// here too.
struct RefusedSetup {
    const char *json;
    const char *message;
};

void PrintTo(const RefusedSetup &c, std::ostream *out) { *out << c.json; }

class RefusedSetupTest : public testing::TestWithParam<RefusedSetup> {};

TEST_P(RefusedSetupTest, IsRefusedNamingTheField) {
    // The exception is caught by hand because both its text and its field are examined. An
    // exception of another type leaves the test body, and GoogleTest reports that as a failure.
    try {
        auto setup = parse_channel_setup(GetParam().json);
        FAIL() << "accepted, " << setup.channels.size() << " channels";
    } catch (const SetupError &error) {
        EXPECT_EQ(error.what(), std::string(GetParam().message));
        // The field the message begins with, for a form to point at.
        const std::string field = error.field();
        // A search with rfind from position 0 can match only at the start. For the field
        // channels[0].sensitivity the message must therefore open with "channels[0].sensitivity:
        // ". An empty field stands for text that could not be read as JSON, where there is no
        // field to name.
        EXPECT_EQ(std::string(error.what()).rfind(field.empty() ? "not JSON: " : field + ": ", 0), 0u) << field;
    }
}

// Channels are numbered from 0, so a bad second channel is reported as channels[1]. The value
// 1e999 appears twice because it fails in two places: inside a sensitivity string it gets past the
// JSON parser and is refused as not finite, while as a bare number the parser itself rejects it.
// The truncated text is 14 characters long, hence the error at column 15.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSetupTest,
    testing::Values(
        RefusedSetup{R"({"channels": [{"sensitivity": "0 mV/g"}]})",
                     "channels[0].sensitivity: '0 mV/g' must be a finite number above 0"},
        RefusedSetup{R"({"channels": [{}, {"sensitivity": "-5 mV/g"}]})",
                     "channels[1].sensitivity: '-5 mV/g' must be a finite number above 0"},
        RefusedSetup{R"({"channels": [{"sensitivity": "nan mV/g"}]})",
                     "channels[0].sensitivity: 'nan mV/g' must be a finite number above 0"},
        RefusedSetup{R"({"channels": [{"sensitivity": "inf mV/g"}]})",
                     "channels[0].sensitivity: 'inf mV/g' must be a finite number above 0"},
        RefusedSetup{R"({"channels": [{"sensitivity": "1e999 mV/g"}]})",
                     "channels[0].sensitivity: '1e999 mV/g' must be a finite number above 0"},
        RefusedSetup{R"({"channels": [{"sensitivity": "mV/g"}]})",
                     "channels[0].sensitivity: 'mV/g' does not start with a number"},
        RefusedSetup{R"({"channels": [{"sensitivity": "100"}]})",
                     "channels[0].sensitivity: '100' has no unit such as mV/g"},
        RefusedSetup{R"({"channels": [{"sensitivity": "100 mV/furlong"}]})",
                     "channels[0].sensitivity: unknown unit 'furlong' (known: g, m/s\u00b2, m/s, mm/s, in/s, Pa, "
                     "kPa, psi, N, kN, lbf, V, mV)"},
        RefusedSetup{R"({"channels": [{"sensitivity": "100 A/g"}]})",
                     "channels[0].sensitivity: '100 A/g': the sensor's output is in V, mV or uV"},
        RefusedSetup{R"({"channels": [{"sensitivity": 100}]})",
                     "channels[0].sensitivity: must be a string such as \"100 mV/g\""},
        RefusedSetup{R"({"channels": [{"sensitivity": "100 mV/g", "unit": "Pa"}]})",
                     "channels[0].unit: 'Pa' is not a unit of acceleration as the sensitivity is"},
        RefusedSetup{R"({"channels": [{"unit": "parsec"}]})",
                     "channels[0].unit: unknown unit 'parsec' (known: g, m/s\u00b2, m/s, mm/s, in/s, Pa, kPa, psi, N, "
                     "kN, lbf, V, mV)"},
        RefusedSetup{R"({"channels": [{"sensitivity": "50 mV/Pa", "quantity": "force"}]})",
                     "channels[0].quantity: 'force' does not match the channel's unit"},
        RefusedSetup{R"({"channels": [{"calibration_date": "2026-13-01"}]})",
                     "channels[0].calibration_date: '2026-13-01' is not a date as YYYY-MM-DD"},
        RefusedSetup{R"({"channels": [{"sensitvity": "100 mV/g"}]})", "channels[0].sensitvity: unknown field"},
        RefusedSetup{R"({"card": {"volts_per_count": 0}})", "card.volts_per_count: must be a number above 0"},
        RefusedSetup{R"({"card": {"volts_per_count": -1e-3}})", "card.volts_per_count: must be a number above 0"},
        RefusedSetup{R"({"card": {"volts_per_count": "1e-3"}})", "card.volts_per_count: must be a number above 0"},
        RefusedSetup{R"({"version": 2})", "version: this program reads version 1"},
        RefusedSetup{R"({"channels": {}})", "channels: must be an array"},
        RefusedSetup{R"([1, 2])", "setup: must be a JSON object"},
        RefusedSetup{R"({"channels": [)",
                     "not JSON: parse error at line 1, column 15: syntax error while parsing value - unexpected "
                     "end of input; expected '[', '{', or a literal"},
        RefusedSetup{R"({"card": {"volts_per_count": 1e999}})", "not JSON: number overflow parsing '1e999'"}));

// Parsing does not know how many channels the run has, so the fit is a check of its own. Three
// described channels fit a run of three, the limit, and are refused for a run of two.
TEST(ChannelSetupTest, MoreChannelsThanTheRunHasAreRefused) {
    auto setup = parse_channel_setup(R"({"channels": [{"name": "a"}, {"name": "b"}, {"name": "c"}]})");
    EXPECT_NO_THROW(recording::check_setup_fits(setup, 3));
    try {
        recording::check_setup_fits(setup, 2);
        FAIL() << "three channels fit a run of two";
    } catch (const SetupError &error) {
        EXPECT_STREQ(error.what(), "channels: describes 3 channels, the run has 2");
    }
}

// One channel as a JSON object, with the size of one count in the channel's unit, the unit's
// symbol as reported, and whether the channel measures sound pressure.
struct ScaleCase {
    const char *channel;
    double per_count;
    const char *unit;
    bool sound_pressure;
};

void PrintTo(const ScaleCase &c, std::ostream *out) { *out << c.channel; }

class ScaleTest : public testing::TestWithParam<ScaleCase> {};

// A count is 1 mV on this card.
TEST_P(ScaleTest, CountsBecomeTheChannelsUnit) {
    // The channel's JSON is placed between the brackets of the array, so each case is a complete
    // setup with exactly one channel, read back at index 0.
    auto setup = parse_channel_setup(std::string(R"({"card": {"volts_per_count": 0.001}, "channels": [)") +
                                     GetParam().channel + "]}");
    auto scale = channel_scale(setup, 0);
    // The tolerance is relative, so small and large scales are held to the same precision: for 20
    // Pa per count it is 2e-11.
    EXPECT_NEAR(scale.per_count, GetParam().per_count, 1e-12 * GetParam().per_count);
    EXPECT_EQ(scale.unit, GetParam().unit);
    EXPECT_EQ(scale.sound_pressure, GetParam().sound_pressure);
}

// A count's volts are divided by the sensitivity in volts per unit, then converted to the unit
// asked for. At 100 mV/g a count is 0.001 / 0.1 = 0.01 g, or 0.0980665 m/s² after multiplying by
// 9.80665. At 0.05 V/kPa it is 0.02 kPa, which is 20 Pa. Without a sensitivity the result stays in
// volts. The one raw string with the delimiter j needs it because its text contains a closing
// parenthesis followed by a quote, which would end a plain raw string early.
INSTANTIATE_TEST_SUITE_P(Table, ScaleTest,
                         testing::Values(ScaleCase{R"({"sensitivity": "100 mV/g"})", 0.01, "g", false},
                                         ScaleCase{R"({"sensitivity": "100 mV/g", "unit": "m/s^2"})", 0.0980665,
                                                   "m/s\u00b2", false},
                                         ScaleCase{R"j({"sensitivity": "10.2 mV/(m/s²)", "unit": "g"})j",
                                                   0.001 / 0.0102 / 9.80665, "g", false},
                                         ScaleCase{R"({"sensitivity": "50 mV/Pa"})", 0.02, "Pa", true},
                                         ScaleCase{R"({"sensitivity": "0.05 V/kPa", "unit": "Pa"})", 20, "Pa", true},
                                         ScaleCase{R"({"sensitivity": "2.25 mV/N"})", 0.001 / 0.00225, "N", false},
                                         ScaleCase{R"({"sensitivity": "500 µV/g"})", 2, "g", false},
                                         ScaleCase{R"({"name": "no sensor"})", 0.001, "V", false}));

// A sensitivity alone is not enough: without volts per count there is no way from counts to volts,
// so the scale is 1 and the unit is counts, even for a channel described in mV/g.
TEST(ChannelSetupTest, WithoutTheCardsScaleEveryChannelStaysInCounts) {
    auto setup = parse_channel_setup(R"({"channels": [{"sensitivity": "100 mV/g"}]})");
    auto scale = channel_scale(setup, 0);
    EXPECT_EQ(scale.per_count, 1);
    EXPECT_EQ(scale.unit, "counts");
    // A channel beyond those described is in volts once the scale is known.
    auto scaled = parse_channel_setup(R"({"card": {"volts_per_count": 0.001}})");
    // Index 5 lies beyond the empty channel list, and channel_scale has to accept that.
    EXPECT_EQ(channel_scale(scaled, 5).unit, "V");
}

TEST(ChannelSetupTest, ItsJsonReadsBackAsTheSameSetup) {
    const char *given = R"({"version": 1, "card": {"volts_per_count": 0.000305},
        "channels": [{"name": "hammer", "sensitivity": "2.25 mV/N", "model": "H-1", "serial": "A17",
                      "calibration_date": "2026-05-01"},
                     {"name": "mic", "unit": "Pa", "sensitivity": "50 mV/Pa"}, {}]})";
    auto setup = parse_channel_setup(given);
    std::string written = recording::channel_setup_json(setup);
    auto again = parse_channel_setup(written);
    // Equal texts show only that a second round changes nothing. A field lost in the first writing
    // would be missing from both, so the checks below compare with the values given at the start.
    EXPECT_EQ(recording::channel_setup_json(again), written);
    // Stops the test here if the count is wrong, since the next lines index into the channels. The
    // empty third object must survive as a channel too.
    ASSERT_EQ(again.channels.size(), 3u);
    EXPECT_EQ(again.channels[0].serial, "A17");
    EXPECT_EQ(again.channels[0].calibration_date, "2026-05-01");
    EXPECT_EQ(again.channels[1].sensitivity->text, "50 mV/Pa");
    // Compared exactly, so the number has to be written with enough digits to read back as the
    // same double.
    EXPECT_EQ(*again.volts_per_count, 0.000305);
    EXPECT_EQ(channel_scale(again, 1).per_count, channel_scale(setup, 1).per_count);
}

// Joining all the units into one string checks their order, their symbols, their quantities and
// that none is repeated. The lookup by symbol must also lead to the same conversion factor as the
// list entry.
TEST(ChannelSetupTest, EachUnitIsListedOnceWithItsQuantity) {
    std::string listed;
    for (const auto &unit : recording::channel_units()) {
        listed += unit.symbol + " " + recording::quantity_name(unit.quantity) + ", ";
        EXPECT_EQ(recording::find_unit(unit.symbol)->in_base, unit.in_base) << unit.symbol;
    }
    EXPECT_EQ(listed,
              "g acceleration, m/s\u00b2 acceleration, m/s velocity, mm/s velocity, in/s velocity, Pa pressure, "
              "kPa pressure, psi pressure, N force, kN force, lbf force, V voltage, mV voltage, ");
}

// The level is 20 times the base-10 logarithm of the pressure over 20 µPa. For 1 Pa the ratio is
// 50000, which gives 93.9794 dB, and the reference pressure itself gives 0 dB.
TEST(ChannelSetupTest, SoundPressureLevelIsReTwentyMicropascals) {
    EXPECT_NEAR(recording::sound_pressure_level(1), 93.9794, 1e-4);
    EXPECT_NEAR(recording::sound_pressure_level(20e-6), 0, 1e-9);
}

} // namespace
