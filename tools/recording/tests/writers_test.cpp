#include "description.h"
#include "statistics.h"
#include "writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <streambuf>

namespace recording {
namespace {

// Three stereo frames as the card sends them: (1, -1) (32767, -32768) (256, 2).
const std::vector<uint8_t> stereo = {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x00, 0x01, 0x02, 0x00};

std::string written(OutputFormat format, const StreamShape &shape, const std::vector<size_t> &pieces,
                    const RecordingDescription *description = nullptr) {
    std::stringstream out;
    auto writer = make_writer(format, shape, out, {}, description);
    size_t at = 0;
    for (size_t count : pieces) {
        writer->write(stereo.data() + 2 * at, count);
        at += count;
    }
    writer->finish(at);
    return out.str();
}

std::string bytes_of(const std::vector<uint8_t> &bytes) { return {bytes.begin(), bytes.end()}; }

TEST(RawWriter, WritesTheBytesAsReceived) { EXPECT_EQ(bytes_of(stereo), written(OutputFormat::raw, {96000, 2}, {6})); }

TEST(WavWriter, ShortFileIsPlainWavWithJunkWhereDs64WouldGo) {
    const std::vector<uint8_t> header = {
        'R',  'I',  'F',  'F',  72 + 12, 0,   0,   0,   // RIFF size: the rest of the file
        'W',  'A',  'V',  'E',  'J',     'U', 'N', 'K', // room for a ds64 chunk
        28,   0,    0,    0,                            // its size
        0,    0,    0,    0,    0,       0,   0,   0,   0, 0, 0, 0, 0,   0,   0,   0,
        0,    0,    0,    0,    0,       0,   0,   0,   0, 0, 0, 0, 'f', 'm', 't', ' ', // format chunk
        16,   0,    0,    0,                                                            // its size
        1,    0,                                                                        // PCM
        2,    0,                                                                        // channels
        0x00, 0x77, 0x01, 0x00,                                                         // 96000 frames per second
        0x00, 0xDC, 0x05, 0x00,                                                         // 384000 bytes per second
        4,    0,                                                                        // bytes per frame
        16,   0,                                                                        // bits per sample
        'd',  'a',  't',  'a',  12,      0,   0,   0,                                   // data chunk of 12 bytes
    };
    std::vector<uint8_t> expected = header;
    expected.insert(expected.end(), stereo.begin(), stereo.end());
    EXPECT_EQ(bytes_of(expected), written(OutputFormat::wav, {96000, 2}, {2, 4}));
}

TEST(WavWriter, EmptyFileIsAValidHeaderOnly) {
    const std::string file = written(OutputFormat::wav, {48000, 1}, {});
    ASSERT_EQ(80u, file.size());
    EXPECT_EQ(std::string("RIFF\x48\x00\x00\x00", 8), file.substr(0, 8));
    EXPECT_EQ(std::string("data\x00\x00\x00\x00", 8), file.substr(72, 8));
}

// Keeps the header and only counts the bytes after it, so a file of many
// GiB costs neither memory nor disk. It refuses to seek, as a pipe does,
// unless it stands for a seekable file.
class HeaderKeepingBuffer : public std::streambuf {
  public:
    explicit HeaderKeepingBuffer(bool seekable) : seekable_(seekable) {}

    std::string header = std::string(80, '?');
    uint64_t size = 0;
    int seeks = 0;

  protected:
    std::streamsize xsputn(const char *bytes, std::streamsize count) override {
        for (std::streamsize i = 0; i < count && position_ + i < header.size(); ++i) {
            header[position_ + i] = bytes[i];
        }
        position_ += static_cast<uint64_t>(count);
        size = std::max(size, position_);
        return count;
    }
    int_type overflow(int_type c) override {
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }
    pos_type seekoff(off_type offset, std::ios::seekdir from, std::ios::openmode) override {
        ++seeks;
        if (!seekable_) {
            return pos_type(off_type(-1));
        }
        const auto base = static_cast<off_type>(from == std::ios::beg ? 0 : from == std::ios::cur ? position_ : size);
        position_ = static_cast<uint64_t>(base + offset);
        return pos_type(static_cast<off_type>(position_));
    }
    pos_type seekpos(pos_type position, std::ios::openmode which) override {
        return seekoff(off_type(position), std::ios::beg, which);
    }

  private:
    bool seekable_;
    uint64_t position_ = 0;
};

uint64_t field(const std::string &bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) {
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

struct HeaderCase {
    const char *name;
    HeaderPlan plan;
    uint32_t channels;
    uint64_t samples; // written
    bool rf64;
    bool matches_header;
    uint64_t data_bytes; // what the header says
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class WavHeaderAt : public ::testing::TestWithParam<HeaderCase> {};

// A RIFF size above 0xFFFFFFFE is RF64: 0xFFFFFFFF says "see ds64".
constexpr uint64_t largest_plain_data = 0xFFFFFFFEu - 72;
constexpr uint64_t open_length_mono = 2 * wav_most_samples;

TEST_P(WavHeaderAt, SizesForWhatWasWritten) {
    const HeaderCase &c = GetParam();
    HeaderKeepingBuffer file(c.plan.seekable);
    std::ostream out(&file);
    auto writer = make_writer(OutputFormat::wav, {48000, c.channels}, out, c.plan);
    const std::vector<uint8_t> zeros(size_t{1} << 20);
    const uint64_t block = zeros.size() / 2;
    for (uint64_t left = c.samples; left != 0;) {
        const uint64_t count = std::min(left, block);
        writer->write(zeros.data(), count);
        left -= count;
    }
    EXPECT_EQ(c.matches_header, writer->header_matches(c.samples));
    EXPECT_EQ(c.matches_header, writer->finish(c.samples));
    ASSERT_TRUE(out.good());
    EXPECT_EQ(80 + 2 * c.samples, file.size);
    if (!c.plan.seekable) {
        EXPECT_EQ(0, file.seeks);
    }

    const std::string &h = file.header;
    EXPECT_EQ(c.rf64 ? "RF64" : "RIFF", h.substr(0, 4));
    EXPECT_EQ("WAVE", h.substr(8, 4));
    EXPECT_EQ(c.rf64 ? "ds64" : "JUNK", h.substr(12, 4));
    EXPECT_EQ(28u, field(h, 16, 4));
    EXPECT_EQ("fmt ", h.substr(48, 4));
    EXPECT_EQ(c.channels, field(h, 58, 2));
    EXPECT_EQ(2 * c.channels, field(h, 68, 2));
    EXPECT_EQ("data", h.substr(72, 4));
    if (c.rf64) {
        EXPECT_EQ(0xFFFFFFFFu, field(h, 4, 4));
        EXPECT_EQ(72 + c.data_bytes, field(h, 20, 8));
        EXPECT_EQ(c.data_bytes, field(h, 28, 8));
        EXPECT_EQ(c.data_bytes / (2 * c.channels), field(h, 36, 8)) << "frames";
        EXPECT_EQ(0u, field(h, 44, 4)) << "table length";
        EXPECT_EQ(0xFFFFFFFFu, field(h, 76, 4));
    } else {
        EXPECT_EQ(72 + c.data_bytes, field(h, 4, 4));
        EXPECT_EQ(std::string(28, '\0'), h.substr(20, 28));
        EXPECT_EQ(c.data_bytes, field(h, 76, 4));
    }
}

constexpr HeaderPlan seekable{true, std::nullopt};
constexpr HeaderPlan stream_of_open_length{false, std::nullopt};
constexpr HeaderPlan stream_of(uint64_t samples) { return {false, samples}; }

INSTANTIATE_TEST_SUITE_P(
    Table, WavHeaderAt,
    ::testing::Values(HeaderCase{"largest_plain", seekable, 1, largest_plain_data / 2, false, true, largest_plain_data},
                      HeaderCase{"one_sample_more", seekable, 1, largest_plain_data / 2 + 1, true, true,
                                 largest_plain_data + 2},
                      HeaderCase{"stereo_largest_plain", seekable, 2, largest_plain_data / 4 * 2, false, true,
                                 largest_plain_data / 4 * 4},
                      HeaderCase{"stereo_one_frame_more", seekable, 2, largest_plain_data / 4 * 2 + 2, true, true,
                                 largest_plain_data / 4 * 4 + 4},
                      HeaderCase{"three_channels_6_GB", seekable, 3, 3000000000, true, true, 6000000000},
                      HeaderCase{"stream_planned_short", stream_of(1000), 1, 1000, false, true, 2000},
                      HeaderCase{"stream_planned_largest_plain", stream_of(largest_plain_data / 2), 1,
                                 largest_plain_data / 2, false, true, largest_plain_data},
                      HeaderCase{"stream_planned_beyond", stream_of(largest_plain_data / 2 + 1), 1,
                                 largest_plain_data / 2 + 1, true, true, largest_plain_data + 2},
                      // Ended early: the header up front announced more than came.
                      HeaderCase{"stream_planned_cut_short", stream_of(largest_plain_data / 2 + 1), 1, 1000, true,
                                 false, largest_plain_data + 2},
                      HeaderCase{"stream_of_open_length", stream_of_open_length, 1, 1000, true, true, open_length_mono},
                      HeaderCase{"stereo_stream_of_open_length", stream_of_open_length, 2, 1000, true, true,
                                 open_length_mono / 4 * 4}));

RecordingDescription stereo_description(const char *setup) {
    RecordingDescription description;
    description.tool = "recorder";
    description.tool_version = "1.2.3";
    description.card = {0, 1, 80000, 0};
    description.frame_rate = 40000;
    description.channels = 2;
    description.computer = "bench-7";
    if (setup != nullptr) {
        description.setup = parse_channel_setup(setup);
    }
    // 2027-01-02T10:00:00.25Z
    description.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798884000250));
    description.end = RunEnd{"interrupted", "interrupted", 0, 0};
    return description;
}

// A count is 1 mV: 10 mg on the accelerometer; the second channel in volts.
TEST(CsvWriter, DescribedFileHasItsColumnsInTheChannelsUnitsAndTheDescriptionAround) {
    const RecordingDescription description = stereo_description(
        R"({"card": {"volts_per_count": 0.001}, "channels": [{"name": "accel, x", "sensitivity": "100 mV/g"}]})");
    std::istringstream lines(written(OutputFormat::csv, {40000, 2}, {3, 3}, &description));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ("# " + description_json(description, std::nullopt), line);
    std::getline(lines, line);
    EXPECT_EQ("frame,time_s,\"accel, x (g)\",ch2 (V)", line);
    std::getline(lines, line);
    EXPECT_EQ("0,0.0000000,0.01,-0.001", line);
    std::getline(lines, line);
    EXPECT_EQ("1,0.0000250,327.67,-32.768", line);
    std::getline(lines, line);
    EXPECT_EQ("2,0.0000500,2.56,0.002", line);
    std::getline(lines, line);
    EXPECT_EQ("# " + description_json(description, 3), line);
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

TEST(CsvWriter, DescribedFileInCountsKeepsTheColumnsOfCounts) {
    RecordingDescription description = stereo_description(R"({"card": {"volts_per_count": 0.001}})");
    description.csv_in_counts = true;
    std::istringstream lines(written(OutputFormat::csv, {40000, 2}, {6}, &description));
    std::string line;
    std::getline(lines, line);
    EXPECT_NE(std::string::npos, line.find("\"csv_values\":\"counts\"")) << line;
    std::getline(lines, line);
    EXPECT_EQ("frame,time_s,ch1,ch2", line);
    std::getline(lines, line);
    EXPECT_EQ("0,0.0000000,1,-1", line);
}

TEST(WavWriter, DescribedFileEndsInItsBroadcastExtensionAndDescription) {
    const RecordingDescription description = stereo_description(nullptr);
    const std::string wav = written(OutputFormat::wav, {40000, 2}, {6}, &description);
    const std::string json = description_json(description, 3);
    // The JSON, its NUL, and a pad byte to an even size.
    const size_t comment_bytes = (json.size() + 2) / 2 * 2;
    ASSERT_EQ(80 + 12 + 8 + 602 + 20 + comment_bytes, wav.size());
    EXPECT_EQ(wav.size() - 8, field(wav, 4, 4)) << "RIFF size";
    EXPECT_EQ(12u, field(wav, 76, 4)) << "data size";
    const std::string bext = wav.substr(92, 8 + 602);
    EXPECT_EQ("bext", bext.substr(0, 4));
    EXPECT_EQ(602u, field(bext, 4, 4));
    EXPECT_EQ("Corvane card 0, mode 1, option 0, 80000 samples/s, 40000 frames/s of 2 channels",
              std::string(bext.c_str() + 8));
    EXPECT_EQ("recorder 1.2.3", std::string(bext.c_str() + 8 + 256));
    EXPECT_EQ("bench-7", std::string(bext.c_str() + 8 + 288));
    EXPECT_EQ("2027-01-0210:00:00", bext.substr(8 + 320, 18));
    EXPECT_EQ(uint64_t{36000250} * 40000 / 1000, field(bext, 8 + 338, 8)) << "frames since midnight";
    const std::string list = wav.substr(92 + 610);
    EXPECT_EQ("LIST", list.substr(0, 4));
    EXPECT_EQ(list.size() - 8, field(list, 4, 4));
    EXPECT_EQ("INFOICMT", list.substr(8, 8));
    EXPECT_EQ(comment_bytes, field(list, 16, 4));
    EXPECT_EQ(json, std::string(list.c_str() + 20));
}

// Chunks after the samples count in the RIFF size: they make RF64 of a file
// whose samples alone would still be plain.
TEST(WavWriter, DescriptionBeyondTheLargestPlainSizeMakesRf64) {
    const RecordingDescription description = stereo_description(nullptr);
    HeaderKeepingBuffer file(true);
    std::ostream out(&file);
    auto writer = make_writer(OutputFormat::wav, {48000, 1}, out, {}, &description);
    const std::vector<uint8_t> zeros(size_t{1} << 20);
    for (uint64_t left = largest_plain_data / 2; left != 0;) {
        const uint64_t count = std::min<uint64_t>(left, zeros.size() / 2);
        writer->write(zeros.data(), count);
        left -= count;
    }
    EXPECT_TRUE(writer->finish(largest_plain_data / 2));
    const std::string &h = file.header;
    EXPECT_EQ("RF64", h.substr(0, 4));
    EXPECT_EQ(file.size - 8, field(h, 20, 8)) << "RIFF size";
    EXPECT_EQ(largest_plain_data, field(h, 28, 8)) << "data size";
    EXPECT_GT(file.size, 80 + largest_plain_data + 610);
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

// A signal of every value in a scrambled order, in the card's byte order.
std::vector<uint8_t> scrambled(size_t count) {
    std::vector<uint8_t> bytes(2 * count);
    for (size_t n = 0; n < count; ++n) {
        const auto value = static_cast<uint16_t>(n * 40503u + n / 7);
        bytes[2 * n] = static_cast<uint8_t>(value);
        bytes[2 * n + 1] = static_cast<uint8_t>(value >> 8);
    }
    return bytes;
}

// Long enough for several blocks, in pieces that end mid-frame and mid-line.
TEST(CsvWriter, ManyFramesAcrossBlocksMatchLinesPrintedOneByOne) {
    const StreamShape shape{44100, 3};
    const size_t samples = 3 * 120000;
    const std::vector<uint8_t> signal = scrambled(samples);
    std::stringstream out;
    auto writer = make_writer(OutputFormat::csv, shape, out);
    for (size_t at = 0, piece = 1; at < samples; at += piece, piece = piece * 3 + 1) {
        piece = std::min(piece, samples - at);
        writer->write(signal.data() + 2 * at, piece);
    }
    EXPECT_TRUE(writer->finish(samples));

    std::string expected = "frame,time_s,ch1,ch2,ch3\n";
    char line[96];
    for (size_t frame = 0; frame < samples / 3; ++frame) {
        std::snprintf(line, sizeof line, "%zu,%.7f,%d,%d,%d\n", frame, static_cast<double>(frame) / shape.rate,
                      sample_at(signal.data(), 3 * frame), sample_at(signal.data(), 3 * frame + 1),
                      sample_at(signal.data(), 3 * frame + 2));
        expected += line;
    }
    ASSERT_GT(expected.size(), size_t{3} << 20);
    EXPECT_EQ(expected, out.str());
}

TEST(SampleStatistics, LongRunsWithATailAgreeWithOneSampleAtATime) {
    for (const size_t count : {size_t{15}, size_t{16}, size_t{65536 * 3 + 17}}) {
        // The extremes at the ends, where lanes and the tail meet.
        std::vector<uint8_t> signal = scrambled(count);
        signal[0] = 0xFF;
        signal[1] = 0x7F;
        signal[2 * count - 2] = 0x00;
        signal[2 * count - 1] = 0x80;
        int64_t sum = 0;
        int16_t minimum = INT16_MAX;
        int16_t maximum = INT16_MIN;
        for (size_t i = 0; i < count; ++i) {
            sum += sample_at(signal.data(), i);
            minimum = std::min(minimum, sample_at(signal.data(), i));
            maximum = std::max(maximum, sample_at(signal.data(), i));
        }
        SampleStatistics statistics;
        statistics.add(signal.data(), count);
        ASSERT_EQ(-32768, minimum);
        ASSERT_EQ(32767, maximum);
        EXPECT_EQ(minimum, statistics.minimum()) << count;
        EXPECT_EQ(maximum, statistics.maximum()) << count;
        EXPECT_DOUBLE_EQ(static_cast<double>(sum) / count, statistics.mean()) << count;
    }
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
// Blocks that end inside a frame, in every lane layout: each channel's
// figures as one sample at a time gives them.
TEST(SampleStatistics, EachChannelAgreesWithOneSampleAtATime) {
    for (const uint32_t channels : {1u, 2u, 3u, 5u, 7u, 8u, 13u, 16u}) {
        const size_t count = 65536 * 2 + 1234;
        const std::vector<uint8_t> signal = scrambled(count);
        std::vector<recording::SampleStatistics::Sums> expected(channels);
        for (size_t i = 0; i < count; ++i) {
            auto &sums = expected[i % channels];
            const int16_t value = sample_at(signal.data(), i);
            sums.minimum = std::min(sums.minimum, value);
            sums.maximum = std::max(sums.maximum, value);
            sums.sum += value;
            sums.squares += static_cast<uint64_t>(int64_t{value} * value);
            ++sums.count;
        }
        SampleStatistics statistics(channels);
        for (size_t at = 0, step = 1; at < count; at += step, step = step * 7 % 4099 + 1) {
            statistics.add(signal.data() + 2 * at, std::min(step, count - at));
        }
        ASSERT_EQ(count, statistics.count());
        for (uint32_t channel = 0; channel < channels; ++channel) {
            const auto got = statistics.channel(channel);
            const auto &want = expected[channel];
            const auto samples = static_cast<double>(want.count);
            EXPECT_EQ(want.count, got.count) << channels << " channels, channel " << channel;
            EXPECT_EQ(want.minimum, got.minimum) << channels << " channels, channel " << channel;
            EXPECT_EQ(want.maximum, got.maximum) << channels << " channels, channel " << channel;
            EXPECT_DOUBLE_EQ(static_cast<double>(want.sum) / samples, got.mean) << channels << " channels";
            EXPECT_DOUBLE_EQ(std::sqrt(static_cast<double>(want.squares) / samples), got.rms)
                << channels << " channels";
        }
    }
}

TEST(SampleStatistics, RmsOfAFullScaleSquareIsFullScale) {
    const std::vector<uint8_t> square = {0xFF, 0x7F, 0x01, 0x80, 0xFF, 0x7F, 0x01, 0x80};
    SampleStatistics statistics(2);
    statistics.add(square.data(), 4);
    EXPECT_DOUBLE_EQ(32767.0, statistics.channel(0).rms);
    EXPECT_DOUBLE_EQ(32767.0, statistics.channel(1).rms);
    EXPECT_EQ(-32767, statistics.channel(1).mean);
}

} // namespace recording
