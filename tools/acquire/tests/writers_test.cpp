#include "statistics.h"
#include "writers.h"

#include <gtest/gtest.h>

#include <sstream>

namespace acquire {
namespace {

// Three stereo frames as the card sends them: (1, -1) (32767, -32768) (256, 2).
const std::vector<uint8_t> stereo = {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x01, 0x02, 0x00};

std::string written(OutputFormat format, const StreamShape &shape, const std::vector<size_t> &pieces) {
    std::stringstream out;
    auto writer = make_writer(format, shape, out);
    size_t at = 0;
    for (size_t count : pieces) {
        writer->write(stereo.data() + 2 * at, count);
        at += count;
    }
    writer->finish(at);
    return out.str();
}

std::string bytes_of(const std::vector<uint8_t> &bytes) { return {bytes.begin(), bytes.end()}; }

TEST(RawWriter, WritesTheBytesAsReceived) {
    EXPECT_EQ(bytes_of(stereo), written(OutputFormat::raw, {96000, 2}, {6}));
}

TEST(WavWriter, HeaderFieldsByteByByte) {
    const std::vector<uint8_t> header = {
        'R', 'I', 'F', 'F', 36 + 12, 0, 0, 0,  // RIFF size: the rest of the file
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', // format chunk
        16, 0, 0, 0,                            // its size
        1, 0,                                   // PCM
        2, 0,                                   // channels
        0x00, 0x77, 0x01, 0x00,                 // 96000 frames per second
        0x00, 0xDC, 0x05, 0x00,                 // 384000 bytes per second
        4, 0,                                   // bytes per frame
        16, 0,                                  // bits per sample
        'd', 'a', 't', 'a', 12, 0, 0, 0,        // data chunk of 12 bytes
    };
    std::vector<uint8_t> expected = header;
    expected.insert(expected.end(), stereo.begin(), stereo.end());
    EXPECT_EQ(bytes_of(expected), written(OutputFormat::wav, {96000, 2}, {2, 4}));
}

TEST(WavWriter, EmptyFileIsAValidHeaderOnly) {
    const std::string file = written(OutputFormat::wav, {48000, 1}, {});
    ASSERT_EQ(44u, file.size());
    EXPECT_EQ(std::string("\x24\x00\x00\x00", 4), file.substr(4, 4));
    EXPECT_EQ(std::string("\x00\x00\x00\x00", 4), file.substr(40, 4));
}

TEST(CsvWriter, OneLinePerFrameWithTimeAndSignedValues) {
    // Split mid-frame: a frame continues across writes.
    EXPECT_EQ("frame,time_s,ch1,ch2\n"
              "0,0.0000000,1,-1\n"
              "1,0.0000250,32767,-32768\n"
              "2,0.0000500,256,2\n",
              written(OutputFormat::csv, {40000, 2}, {3, 3}));
}

TEST(CsvWriter, SingleChannel) {
    EXPECT_EQ("frame,time_s,ch1\n"
              "0,0.0000000,1\n"
              "1,0.5000000,-1\n",
              written(OutputFormat::csv, {2, 1}, {2}));
}

TEST(SampleStatistics, MinimumMaximumAndMeanAreSigned) {
    SampleStatistics statistics;
    statistics.add(stereo.data(), 2);
    statistics.add(stereo.data() + 4, 4);
    EXPECT_EQ(6u, statistics.count());
    EXPECT_EQ(-32768, statistics.minimum());
    EXPECT_EQ(32767, statistics.maximum());
    EXPECT_DOUBLE_EQ((1 - 1 + 32767 - 32768 + 256 + 2) / 6.0, statistics.mean());
}

TEST(SampleStatistics, OneSampleIsItsOwnMinimumMaximumAndMean) {
    SampleStatistics statistics;
    statistics.add(stereo.data() + 8, 1);
    EXPECT_EQ(256, statistics.minimum());
    EXPECT_EQ(256, statistics.maximum());
    EXPECT_DOUBLE_EQ(256.0, statistics.mean());
}

TEST(SampleStatistics, NoSamplesMeanZero) {
    const SampleStatistics statistics;
    EXPECT_EQ(0u, statistics.count());
    EXPECT_DOUBLE_EQ(0.0, statistics.mean());
}

} // namespace
} // namespace acquire
