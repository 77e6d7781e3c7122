// corvane_stream_channel_scales as a binding meets it: the recording core's
// setup behind the C API, each channel's scale and unit in the caller's
// arrays, and a setup that cannot be used refused naming its field with
// nothing written.
#include "corvane_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

namespace {

// The smallest slot size the function accepts.
constexpr int32_t unit_size = 16;
constexpr double volts_per_count = 0.000305;
constexpr double standard_gravity = 9.80665;

// What one call gave: untouched slots keep their marks.
struct Scales {
    int32_t result = 0;
    // One slot more than the 16 channels allowed, so a write past the last channel would land in a
    // marked slot instead of outside the array.
    std::array<double, 17> per_count{};
    std::array<char, 17 * unit_size> units{};
    std::array<int32_t, 17> sound_pressure{};
    std::array<char, 256> message{};

    // The marks are values a successful call does not write: scales are above 0 and flags are 0 or
    // 1. A slot still holding its mark was therefore not touched.
    Scales() {
        per_count.fill(-1);
        units.fill('?');
        sound_pressure.fill(-1);
        message.fill('?');
    }
    // Reads up to the first zero, so it relies on the call having written this channel's unit; in
    // an untouched slot there is only '?'.
    std::string unit(int32_t channel) const { return std::string(&units[size_t(channel) * unit_size]); }
    std::string said() const { return std::string(message.data()); }
};

Scales scales_of(const char *setup, int32_t channels) {
    Scales got;
    got.result =
        corvane_stream_channel_scales(setup, channels, got.per_count.data(), got.units.data(), unit_size,
                                      got.sound_pressure.data(), got.message.data(), int32_t(got.message.size()));
    return got;
}

TEST(ChannelScalesTest, AnAccelerometerAndAMicrophoneGetTheirUnitsAndTheRestVolts) {
    // Describes three channels while four are asked for, so the fourth shows what a channel
    // without an entry gets.
    const Scales got = scales_of(R"({"card": {"volts_per_count": 0.000305},
                                     "channels": [{"name": "hammer", "sensitivity": "100 mV/g"},
                                                  {"name": "mic", "sensitivity": "50 mV/Pa"},
                                                  {"name": "shaker", "sensitivity": "100 mV/g", "unit": "m/s^2"}]})",
                                 4);
    ASSERT_EQ(got.result, CORVANE_STREAM_OK) << got.said();
    EXPECT_EQ(got.said(), "");
    // 100 mV/g is 0.1 V per g, so a count is 0.000305 / 0.1 = 0.00305 g.
    EXPECT_DOUBLE_EQ(got.per_count[0], volts_per_count / 0.1);
    // 50 mV/Pa is 0.05 V per Pa, which gives 0.0061 Pa per count.
    EXPECT_DOUBLE_EQ(got.per_count[1], volts_per_count / 0.05);
    // Same sensitivity as the first channel, but shown in another unit: 0.00305 g times 9.80665 is
    // about 0.0299 m/s² per count.
    EXPECT_DOUBLE_EQ(got.per_count[2], volts_per_count / 0.1 * standard_gravity);
    EXPECT_DOUBLE_EQ(got.per_count[3], volts_per_count);
    EXPECT_EQ(got.unit(0), "g");
    EXPECT_EQ(got.unit(1), "Pa");
    // The setup spells the unit "m/s^2", and it comes back with the superscript two, which takes
    // two bytes in UTF-8.
    EXPECT_EQ(got.unit(2), "m/s\u00b2");
    EXPECT_EQ(got.unit(3), "V");
    // The microphone alone is flagged as sound pressure. The fifth value is the mark, showing that
    // flags stop at the channel count.
    EXPECT_EQ((std::array<int32_t, 5>{got.sound_pressure[0], got.sound_pressure[1], got.sound_pressure[2],
                                      got.sound_pressure[3], got.sound_pressure[4]}),
              (std::array<int32_t, 5>{0, 1, 0, 0, -1}));
    EXPECT_EQ(got.per_count[4], -1) << "a slot past the channels was written";
}

TEST(ChannelScalesTest, WithoutTheCardsScaleEveryChannelStaysInCounts) {
    // A sensitivity relates volts to a unit, so without volts_per_count it cannot be applied: the
    // scale stays 1 and the unit "counts", for the described channel and the other alike.
    const Scales got = scales_of(R"({"channels": [{"name": "hammer", "sensitivity": "100 mV/g"}]})", 2);
    ASSERT_EQ(got.result, CORVANE_STREAM_OK) << got.said();
    for (int32_t channel = 0; channel < 2; ++channel) {
        EXPECT_EQ(got.per_count[size_t(channel)], 1) << "channel " << channel;
        EXPECT_EQ(got.unit(channel), "counts") << "channel " << channel;
    }
}

// One row of the table: a setup and channel count that must be refused, and the exact message
// expected.
struct Refused {
    const char *name;
    const char *setup;
    int32_t channels;
    const char *message;
};

// GoogleTest finds this by its name and prints the row's name in failures instead of the struct's
// bytes.
void PrintTo(const Refused &refused, std::ostream *os) { *os << refused.name; }

class RefusedScalesTest : public testing::TestWithParam<Refused> {};

TEST_P(RefusedScalesTest, IsRefusedNamingTheFieldWithNothingWritten) {
    const Scales got = scales_of(GetParam().setup, GetParam().channels);
    EXPECT_EQ(got.result, CORVANE_STREAM_BAD_ARGUMENT);
    EXPECT_EQ(got.said(), GetParam().message);
    // The first slot is enough to look at, because writing starts at channel 0. In the "unknown
    // unit" row channel 0 is usable and channel 1 is not, so a function that wrote as it went
    // would fail here.
    EXPECT_EQ(got.per_count[0], -1);
    EXPECT_EQ(got.units[0], '?');
    EXPECT_EQ(got.sound_pressure[0], -1);
}

// The rows cover bad fields, a setup that does not fit the channel count, text the JSON reader
// rejects, and counts just outside 1 to 16. The last two use the valid setup "{}", so the count
// alone causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedScalesTest,
    testing::Values(
        Refused{"zero sensitivity", R"({"channels": [{"sensitivity": "0 mV/g"}]})", 1,
                "channels[0].sensitivity: '0 mV/g' must be a finite number above 0"},
        Refused{"unknown unit", R"({"channels": [{}, {"sensitivity": "10 mV/furlong"}]})", 2,
                "channels[1].sensitivity: unknown unit 'furlong' (known: g, m/s\u00b2, m/s, mm/s, in/s, Pa, kPa, "
                "psi, N, kN, lbf, V, mV)"},
        Refused{"zero scale", R"({"card": {"volts_per_count": 0}})", 1,
                "card.volts_per_count: must be a number above 0"},
        Refused{"more channels than the stream", R"({"channels": [{}, {}, {}]})", 2,
                "channels: describes 3 channels, the run has 2"},
        Refused{"malformed", R"({"channels": [)", 1,
                "not JSON: parse error at line 1, column 15: syntax error while parsing value - unexpected end of "
                "input; expected '[', '{', or a literal"},
        Refused{"number beyond a double", R"({"card": {"volts_per_count": 1e999}})", 1,
                "not JSON: number overflow parsing '1e999'"},
        Refused{"no channels", "{}", 0, "channels must be 1 to 16, not 0"},
        Refused{"17 channels", "{}", 17, "channels must be 1 to 16, not 17"}));

TEST(ChannelScalesTest, MissingArraysAndTooSmallAUnitSlotAreRefused) {
    // Marked with -1 once and shared by the calls below, so one check after the refusals covers
    // them all.
    double per_count[1] = {-1};
    char units[unit_size] = "?";
    char message[128];
    EXPECT_EQ(corvane_stream_channel_scales(nullptr, 1, per_count, units, unit_size, nullptr, message, 128),
              CORVANE_STREAM_BAD_ARGUMENT);
    EXPECT_STREQ(message, "no setup, per_count or units given");
    EXPECT_EQ(corvane_stream_channel_scales("{}", 1, nullptr, units, unit_size, nullptr, message, 128),
              CORVANE_STREAM_BAD_ARGUMENT);
    // One byte below the limit, the closest size that must fail.
    EXPECT_EQ(corvane_stream_channel_scales("{}", 1, per_count, units, 15, nullptr, message, 128),
              CORVANE_STREAM_BAD_ARGUMENT);
    EXPECT_STREQ(message, "unit_size must be at least 16, not 15");
    // A size of 5 with no buffer contradicts itself, so the call is refused although its other
    // arguments are good; there is nowhere to put a message, so only the result is checked.
    EXPECT_EQ(corvane_stream_channel_scales("{}", 1, per_count, units, unit_size, nullptr, nullptr, 5),
              CORVANE_STREAM_BAD_ARGUMENT);
    EXPECT_EQ(per_count[0], -1);
    // Without a message buffer, and with NULL flags, the scales still come.
    EXPECT_EQ(corvane_stream_channel_scales("{}", 1, per_count, units, unit_size, nullptr, nullptr, 0),
              CORVANE_STREAM_OK);
    // An empty setup is valid and leaves the channel in counts with a scale of 1.
    EXPECT_EQ(per_count[0], 1);
    EXPECT_STREQ(units, "counts");
}

TEST(ChannelScalesTest, ALongMessageIsCutToTheBufferWithItsZero) {
    // Room for 11 characters and the zero. The full message begins "channels[0].sensitivity", and
    // "channels[0]" is exactly 11 characters, so the cut falls just before the dot.
    char message[12];
    double per_count[1];
    char units[unit_size];
    EXPECT_EQ(corvane_stream_channel_scales(R"({"channels": [{"sensitivity": "0 mV/g"}]})", 1, per_count, units,
                                            unit_size, nullptr, message, int32_t(sizeof message)),
              CORVANE_STREAM_BAD_ARGUMENT);
    EXPECT_STREQ(message, "channels[0]");
}

} // namespace
