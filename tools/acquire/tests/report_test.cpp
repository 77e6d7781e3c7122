#include "report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace acquire {
namespace {

using recording::SampleStatistics;

TEST(ProgressLine, ShowsCountRateElapsedAndRemaining) {
    EXPECT_EQ("48000 of 144000 samples, 48.0 kS/s, 1.0 s, 2.0 s left, ring 25%",
              progress_line(48000, 144000, 1.0, 0.25));
}

TEST(ProgressLine, LeavesOutRemainingBeforeAnyRateIsKnown) {
    EXPECT_EQ("0 of 10 samples, 0.0 kS/s, 0.0 s, ring 0%", progress_line(0, 10, 0.0, 0));
}

TEST(ProgressLine, UntilInterruptedHasNoTotalAndNothingLeft) {
    EXPECT_EQ("96000 samples, 48.0 kS/s, 2.0 s, ring 100%", progress_line(96000, 0, 2.0, 1));
}

TEST(ProgressLine, FitsAnEightyColumnConsoleAtTheLargestCounts) {
    const std::string line = progress_line(1999999999, 2000000000, 1999.9, 1);
    EXPECT_LT(line.size(), 80u) << line;
}

TEST(ProgressMeter, QuietForShortAcquisitions) {
    std::ostringstream out;
    ProgressMeter meter(1000, out);
    meter.update(500, 0.2, 0);
    meter.update(1000, 0.6, 0);
    meter.finish();
    EXPECT_EQ("", out.str());
}

TEST(ProgressMeter, RewritesOneLineAtIntervalsAndClearsIt) {
    std::ostringstream out;
    ProgressMeter meter(3000, out);
    meter.update(1000, 0.5, 0.5);
    meter.update(1100, 0.6, 0.5); // too soon after the last one
    meter.update(2000, 1.0, 0.75);
    meter.finish();
    const std::string first = progress_line(1000, 3000, 0.5, 0.5);
    const std::string second = progress_line(2000, 3000, 1.0, 0.75);
    std::string expected = '\r' + first + '\r' + second;
    expected.append(first.size() - std::min(first.size(), second.size()), ' ');
    expected += '\r' + std::string(std::max(first.size(), second.size()), ' ') + '\r';
    EXPECT_EQ(expected, out.str());
}

const SummaryFacts complete{{3, 2, 97000, 1}, 48700, 2, 96000, 96000, 0.5};

SampleStatistics statistics_of(std::vector<uint8_t> samples, uint32_t channels = 1) {
    SampleStatistics statistics(channels);
    statistics.add(samples.data(), samples.size() / 2);
    return statistics;
}

TEST(Summary, StatesConfigurationCountsTimeThroughputAndStatistics) {
    EXPECT_EQ("card 3: mode 2, option 1, 97000 samples/s, 48500 frames/s of 2 channels (48700 asked; the card takes "
              "whole thousands of samples)\n"
              "samples     96000 (48000 frames of 2 channels)\n"
              "bytes       192000\n"
              "time        0.500 s\n"
              "throughput  0.192 M samples/s, 0.384 MB/s\n"
              "minimum     -2\n"
              "maximum     5\n"
              "mean        1.50\n"
              "ch1: minimum, maximum, mean, RMS in counts -2, -2, -2.00, 2.00\n"
              "ch2: minimum, maximum, mean, RMS in counts 5, 5, 5.00, 5.00\n",
              summary_text(complete, statistics_of({0xFE, 0xFF, 0x05, 0x00}, 2)));
}

TEST(Summary, SaysHowManySamplesAreValidAfterAFailedRead) {
    SummaryFacts partial{{0, 1, 48000, 0}, 48000, 1, 96000, 32512, 0.0};
    const std::string text = summary_text(partial, SampleStatistics());
    EXPECT_EQ("card 0: mode 1, option 0, 48000 samples/s\n"
              "samples     32512 of 96000 planned; only these are valid (32512 frames of 1 channel)\n"
              "bytes       65024\n"
              "time        0.000 s\n",
              text);
}

TEST(Summary, SaysHowManySamplesWereLostAndFromWhen) {
    SummaryFacts lossy{{0, 0, 1000000, 0}, 1000000, 1, 5000000, 5000000, 7.3, false, 312345, 1.25};
    EXPECT_NE(std::string::npos,
              summary_text(lossy, SampleStatistics())
                  .find("\nlost        at least 312345 samples the card made, the first from about 1.250 s on\n"));
}

// A count is 1 mV: 10 mg on the accelerometer, 20 mPa on the microphone.
TEST(Summary, GivesEachChannelInItsUnitAndInCounts) {
    const auto setup = recording::parse_channel_setup(
        R"({"card": {"volts_per_count": 0.001},
            "channels": [{"name": "accel-x", "sensitivity": "100 mV/g"}, {"name": "mic", "sensitivity": "50 mV/Pa"}]})");
    SampleStatistics statistics(2);
    const std::vector<uint8_t> frames = {0x64, 0x00, 0x32, 0x00, 0x9C, 0xFF, 0xCE, 0xFF};
    statistics.add(frames.data(), 4);
    SummaryFacts facts = complete;
    facts.setup = &setup;
    const std::string text = summary_text(facts, statistics);
    EXPECT_NE(std::string::npos,
              text.find("\nch1 accel-x: minimum -1 g, maximum 1 g, mean 0 g, RMS 1 g; counts -100, 100, 0.00, 100.00\n"
                        "ch2 mic: minimum -1 Pa, maximum 1 Pa, mean 0 Pa, RMS 1 Pa (94.0 dB SPL); counts -50, 50, "
                        "0.00, 50.00\n"))
        << text;
}

// A count is 20 Pa: 50 counts RMS are 1 kPa, 154 dB SPL.
TEST(Summary, GivesTheSoundPressureLevelOfAChannelInKilopascals) {
    const auto setup = recording::parse_channel_setup(
        R"({"card": {"volts_per_count": 0.001}, "channels": [{"name": "blast", "sensitivity": "0.05 V/kPa"}]})");
    SampleStatistics statistics(1);
    const std::vector<uint8_t> frames = {0x32, 0x00, 0xCE, 0xFF};
    statistics.add(frames.data(), 2);
    SummaryFacts facts = complete;
    facts.setup = &setup;
    const std::string text = summary_text(facts, statistics);
    EXPECT_NE(std::string::npos, text.find("RMS 1 kPa (154.0 dB SPL)")) << text;
}

TEST(Summary, GivesEachChannelInCountsWithoutTheCardsScale) {
    SampleStatistics statistics(2);
    const std::vector<uint8_t> frames = {0xFE, 0xFF, 0x05, 0x00};
    statistics.add(frames.data(), 2);
    const std::string text = summary_text(complete, statistics);
    EXPECT_NE(std::string::npos, text.find("\nch1: minimum, maximum, mean, RMS in counts -2, -2, -2.00, 2.00\n"
                                           "ch2: minimum, maximum, mean, RMS in counts 5, 5, 5.00, 5.00\n"))
        << text;
}

} // namespace
} // namespace acquire
