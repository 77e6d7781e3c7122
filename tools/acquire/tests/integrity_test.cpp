// Every sample of every output checked against the card's counter (mode 0:
// sample n is n mod 65536) for channel counts that divide nothing evenly,
// rates the card's whole thousands truncate, and counts that end in a
// partial block: WAV (header and data), CSV (frame, time and each channel's
// value) and raw, all from one run. On the host against a card of the test's
// own; under Windows against the served card.
#include "temp_folder.h"
#include "tool_run.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "host_cards.h"
#endif

namespace acquire {
namespace {

namespace fs = std::filesystem;

struct Shape {
    const char *name;
    uint32_t channels;
    uint32_t asked_rate;
    // The frames a second it runs at: the card's samples a second in all
    // are whole thousands.
    uint32_t frame_rate;
    uint64_t samples;
};

void PrintTo(const Shape &shape, std::ostream *os) { *os << shape.name; }

int16_t counter(uint64_t n) { return static_cast<int16_t>(static_cast<uint16_t>(n)); }

// Empty when the samples are the counter from 0 on, as many as said.
std::string counter_difference(const std::vector<int16_t> &samples, uint64_t expected) {
    if (samples.size() != expected) {
        return std::to_string(samples.size()) + " samples, not " + std::to_string(expected);
    }
    for (uint64_t n = 0; n < samples.size(); ++n) {
        if (samples[n] != counter(n)) {
            return "sample " + std::to_string(n) + " is " + std::to_string(samples[n]) + ", not " +
                   std::to_string(counter(n));
        }
    }
    return {};
}

std::vector<int16_t> raw_samples(const std::vector<uint8_t> &bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t n = 0; n < samples.size(); ++n) {
        samples[n] = static_cast<int16_t>(bytes[2 * n] | bytes[2 * n + 1] << 8);
    }
    return samples;
}

// Empty when each line between the description's first and last is the
// frame, its time and the counter of each channel.
std::string csv_difference(const fs::path &path, const Shape &shape) {
    std::ifstream csv(path);
    std::string line;
    std::getline(csv, line);
    if (line.rfind("# ", 0) != 0) {
        return "first line '" + line + "'";
    }
    std::getline(csv, line);
    std::string header = "frame,time_s";
    for (uint32_t c = 1; c <= shape.channels; ++c) {
        header += ",ch" + std::to_string(c);
    }
    if (line != header) {
        return "header '" + line + "'";
    }
    const uint64_t frames = shape.samples / shape.channels;
    uint64_t frame = 0;
    for (; std::getline(csv, line); ++frame) {
        if (line.rfind("# ", 0) == 0) {
            break;
        }
        std::istringstream fields(line);
        std::string field;
        std::getline(fields, field, ',');
        if (field != std::to_string(frame)) {
            return "line " + std::to_string(frame + 2) + ": '" + line + "'";
        }
        std::getline(fields, field, ',');
        const double time = std::stod(field);
        if (std::fabs(time - static_cast<double>(frame) / shape.frame_rate) > 0.6e-7 * (1 + time)) {
            return "line " + std::to_string(frame + 2) + ": time '" + field + "'";
        }
        for (uint32_t c = 0; c < shape.channels; ++c) {
            if (!std::getline(fields, field, ',') || field != std::to_string(counter(frame * shape.channels + c))) {
                return "line " + std::to_string(frame + 2) + ": channel " + std::to_string(c + 1) + " '" + line + "'";
            }
        }
        if (std::getline(fields, field, ',')) {
            return "line " + std::to_string(frame + 2) + " has more columns: '" + line + "'";
        }
    }
    if (line.rfind("# ", 0) != 0 || std::getline(csv, line)) {
        return "no description last";
    }
    return frame == frames ? std::string() : std::to_string(frame) + " frames, not " + std::to_string(frames);
}

class IntegrityTest : public ::testing::TestWithParam<Shape> {
  protected:
    void SetUp() override { dir = ::test::make_temp_folder(std::string("acquire-integrity-") + GetParam().name); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(IntegrityTest, EverySampleOfEveryOutputIsTheCounter) {
    const Shape &shape = GetParam();
#ifndef _WIN32
    const simcard::HostCards cards({0});
#endif
    const test_run::Outcome run =
        test_run::run({"--mode", "0", "--channels", std::to_string(shape.channels), "--rate",
                       std::to_string(shape.asked_rate), "-n", std::to_string(shape.samples), "--wav",
                       (dir / "a.wav").string(), "--csv", (dir / "a.csv").string(), "--raw", (dir / "a.raw").string()});
    ASSERT_EQ(0, run.status) << run.err;

    const test::WavFile wav = test::read_wav(test::file_bytes((dir / "a.wav").string()));
    EXPECT_EQ("", wav.header_error);
    EXPECT_EQ(shape.channels, wav.channels);
    EXPECT_EQ(shape.frame_rate, wav.rate);
    EXPECT_EQ("", counter_difference(wav.samples, shape.samples)) << "WAV";
    EXPECT_EQ("", counter_difference(raw_samples(test::file_bytes((dir / "a.raw").string())), shape.samples)) << "raw";
    EXPECT_EQ("", csv_difference(dir / "a.csv", shape)) << "CSV";
}

// Each count ends in a partial block (about a quarter of a second of the
// card's samples, in whole frames and 512-byte packets).
INSTANTIATE_TEST_SUITE_P(Shapes, IntegrityTest,
                         ::testing::Values(Shape{"one_channel", 1, 48500, 48000, 30001},
                                           Shape{"two_channels", 2, 44100, 44000, 2 * 15001},
                                           Shape{"three_channels", 3, 48500, 48000, 3 * 20001},
                                           Shape{"seven_channels", 7, 12345, 12000, 7 * 5001},
                                           Shape{"thirteen_channels", 13, 7777, 7000, 13 * 3001},
                                           Shape{"sixteen_channels", 16, 62499, 62375, 16 * 20001}));

} // namespace
} // namespace acquire
