#include "writers.h"

#include "description.h"
#include "frame_time.h"

#include <array>
#include <charconv>
#include <vector>

namespace recording {

namespace {

class RawWriter : public SampleWriter {
  public:
    explicit RawWriter(std::ostream &out) : out_(out) {}
    void write(const uint8_t *samples, size_t count) override {
        out_.write(reinterpret_cast<const char *>(samples), static_cast<std::streamsize>(2 * count));
    }
    bool finish(uint64_t) override { return true; }

  protected:
    std::ostream &out_;
};

// Lines are formatted into a block that goes out in one write when full.
// The header waits for the first samples, when the start is known.
class CsvWriter : public SampleWriter {
  public:
    CsvWriter(const StreamShape &shape, std::ostream &out, const RecordingDescription *description)
        : channels_(shape.channels), time_(shape.rate, description ? description->first_frame : 0), out_(out),
          description_(description), scales_(channel_scales(shape.channels, description)),
          block_(block_bytes + longest_line(shape.channels, scaled())) {}

    void write(const uint8_t *samples, size_t count) override {
        write_header();
        char *at = block_.data() + used_;
        char *const full = block_.data() + block_bytes;
        const bool scaled_values = scaled();
        for (size_t i = 0; i < count; ++i) {
            if (channel_ == 0) {
                if (at >= full) {
                    used_ = static_cast<size_t>(at - block_.data());
                    flush();
                    at = block_.data();
                }
                at = std::to_chars(at, at + 20, time_.frame()).ptr;
                *at++ = ',';
                at = time_.put(at);
            }
            *at++ = ',';
            const int16_t value = sample_at(samples, i);
            if (scaled_values && scales_[channel_].unit != "counts") {
                at = std::to_chars(at, at + longest_value, value * scales_[channel_].per_count,
                                   std::chars_format::general, value_digits)
                         .ptr;
            } else {
                at = std::to_chars(at, at + 6, value).ptr;
            }
            if (++channel_ == channels_) {
                *at++ = '\n';
                channel_ = 0;
                time_.advance();
            }
        }
        used_ = static_cast<size_t>(at - block_.data());
    }

    void flush() override {
        out_.write(block_.data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

    bool finish(uint64_t total) override {
        write_header();
        flush();
        if (description_) {
            put_line("# " + description_json(*description_, total / channels_) + "\n");
        }
        return true;
    }

  private:
    static constexpr size_t block_bytes = size_t{1} << 20;
    // Seven digits keep neighbouring counts apart (a count is at least
    // 1/32768 of the value) without the noise of the product's last bits.
    static constexpr int value_digits = 7;
    static constexpr size_t longest_value = 16;

    static std::vector<ChannelScale> channel_scales(uint32_t channels, const RecordingDescription *description) {
        std::vector<ChannelScale> scales(channels);
        if (description && description->setup) {
            for (uint32_t channel = 0; channel < channels; ++channel) {
                scales[channel] = channel_scale(*description->setup, channel);
            }
        }
        return scales;
    }

    // frame, comma, time, then ",-32768" or a value per channel, and the newline
    static size_t longest_line(uint32_t channels, bool scaled) {
        return 20 + 1 + FrameTime::longest_text + (1 + (scaled ? longest_value : 6)) * size_t{channels} + 1;
    }

    bool scaled() const { return description_ && description_->setup && !description_->csv_in_counts; }

    // A field as CSV quotes one that holds a comma, a quote or a line end.
    static std::string csv_field(const std::string &text) {
        if (text.find_first_of(",\"\r\n") == std::string::npos) {
            return text;
        }
        std::string quoted = "\"";
        for (const char c : text) {
            quoted += c == '"' ? "\"\"" : std::string(1, c);
        }
        return quoted + "\"";
    }

    std::string column_name(uint32_t channel) const {
        std::string name = "ch" + std::to_string(channel + 1);
        if (!scaled()) {
            return name;
        }
        const auto &described = description_->setup->channels;
        if (channel < described.size() && !described[channel].name.empty()) {
            name = described[channel].name;
        }
        return csv_field(name + " (" + scales_[channel].unit + ")");
    }

    void write_header() {
        if (header_written_) {
            return;
        }
        header_written_ = true;
        std::string header;
        if (description_) {
            header = "# " + description_json(*description_, std::nullopt) + "\n";
        }
        header += "frame,time_s";
        for (uint32_t channel = 0; channel < channels_; ++channel) {
            header += "," + column_name(channel);
        }
        put_line(header + "\n");
    }

    void put_line(const std::string &line) { out_.write(line.data(), static_cast<std::streamsize>(line.size())); }

    uint32_t channels_;
    FrameTime time_;
    std::ostream &out_;
    const RecordingDescription *description_;
    std::vector<ChannelScale> scales_;
    std::vector<char> block_;
    size_t used_ = 0;
    uint32_t channel_ = 0;
    bool header_written_ = false;
};

// The header is 80 bytes in both of its forms. While the sizes fit 32 bits
// it is a plain RIFF WAVE file whose first chunk is a JUNK chunk; beyond
// that the JUNK chunk becomes the ds64 chunk of an RF64 file, which holds the
// 64-bit sizes, and the 32-bit fields say 0xFFFFFFFF: "see ds64".
class WavHeader {
  public:
    static constexpr uint32_t see_ds64 = 0xFFFFFFFFu;
    static constexpr uint32_t ds64_bytes = 28;
    static constexpr uint32_t riff_bytes_before_data = wav_header_bytes - 8;

    // trailing_bytes: the chunks after the samples.
    WavHeader(const StreamShape &shape, uint64_t data_bytes, uint64_t trailing_bytes = 0) {
        const uint64_t riff_bytes = riff_bytes_before_data + data_bytes + trailing_bytes;
        // 0xFFFFFFFF itself means "see ds64" to readers of RF64.
        const bool rf64 = riff_bytes >= see_ds64;
        const uint32_t frame_bytes = 2 * shape.channels;
        text(rf64 ? "RF64" : "RIFF");
        u32(rf64 ? see_ds64 : static_cast<uint32_t>(riff_bytes));
        text("WAVE");
        text(rf64 ? "ds64" : "JUNK");
        u32(ds64_bytes);
        if (rf64) {
            u64(riff_bytes);
            u64(data_bytes);
            u64(data_bytes / frame_bytes);
            u32(0); // no table of other chunks' sizes
        } else {
            at_ += ds64_bytes;
        }
        text("fmt ");
        u32(16);
        u16(1); // PCM
        u16(shape.channels);
        u32(shape.rate);
        u32(shape.rate * frame_bytes);
        u16(frame_bytes);
        u16(16);
        text("data");
        u32(rf64 ? see_ds64 : static_cast<uint32_t>(data_bytes));
    }

    void write_to(std::ostream &out) const { out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size())); }

  private:
    void text(const char (&four)[5]) {
        for (int i = 0; i < 4; ++i) {
            bytes_[at_++] = four[i];
        }
    }
    void u16(uint32_t value) {
        bytes_[at_++] = static_cast<char>(value);
        bytes_[at_++] = static_cast<char>(value >> 8);
    }
    void u32(uint32_t value) {
        u16(value & 0xFFFFu);
        u16(value >> 16);
    }
    void u64(uint64_t value) {
        u32(static_cast<uint32_t>(value));
        u32(static_cast<uint32_t>(value >> 32));
    }

    std::array<char, wav_header_bytes> bytes_{};
    size_t at_ = 0;
};

// The chunks that describe a recording, after its samples: a reader that
// does not know them skips them.
std::vector<char> description_chunks(const RecordingDescription &description, uint64_t frames) {
    std::vector<char> chunks = broadcast_extension_chunk(description);
    std::string comment = description_json(description, frames);
    comment.push_back('\0');
    if (comment.size() % 2 != 0) {
        comment.push_back('\0');
    }
    const auto put_u32 = [&chunks](uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            chunks.push_back(static_cast<char>(value >> (8 * i)));
        }
    };
    chunks.insert(chunks.end(), {'L', 'I', 'S', 'T'});
    put_u32(static_cast<uint32_t>(4 + 8 + comment.size()));
    chunks.insert(chunks.end(), {'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T'});
    put_u32(static_cast<uint32_t>(comment.size()));
    chunks.insert(chunks.end(), comment.begin(), comment.end());
    return chunks;
}

// The samples as in a raw file, after the header.
class WavWriter : public RawWriter {
  public:
    WavWriter(const StreamShape &shape, std::ostream &out, const HeaderPlan &plan,
              const RecordingDescription *description)
        : RawWriter(out), shape_(shape), plan_(plan), description_(description) {
        WavHeader(shape_, 2 * announced_samples()).write_to(out_);
    }

    void update_header(uint64_t total) override {
        if (plan_.seekable) {
            out_.seekp(0);
            WavHeader(shape_, 2 * total).write_to(out_);
            out_.seekp(0, std::ios::end);
        }
    }

    bool header_matches(uint64_t total) const override {
        return plan_.seekable || !plan_.planned_samples || *plan_.planned_samples == total;
    }

    bool finish(uint64_t total) override {
        if (!plan_.seekable) {
            return header_matches(total);
        }
        uint64_t trailing_bytes = 0;
        if (description_) {
            const std::vector<char> chunks = description_chunks(*description_, total / shape_.channels);
            out_.write(chunks.data(), static_cast<std::streamsize>(chunks.size()));
            trailing_bytes = chunks.size();
        }
        out_.seekp(0);
        WavHeader(shape_, 2 * total, trailing_bytes).write_to(out_);
        out_.seekp(0, std::ios::end);
        return true;
    }

  private:
    // What the header says before the samples: nothing yet on a seekable
    // output; on a stream of open length the most a reader can be told, so
    // that it reads to the end.
    uint64_t announced_samples() const {
        if (plan_.seekable) {
            return 0;
        }
        return plan_.planned_samples.value_or(wav_most_samples / shape_.channels * shape_.channels);
    }

    StreamShape shape_;
    HeaderPlan plan_;
    const RecordingDescription *description_;
};

} // namespace

std::unique_ptr<SampleWriter> make_writer(OutputFormat format, const StreamShape &shape, std::ostream &out,
                                          const HeaderPlan &plan, const RecordingDescription *description) {
    switch (format) {
    case OutputFormat::raw:
        return std::make_unique<RawWriter>(out);
    case OutputFormat::csv:
        return std::make_unique<CsvWriter>(shape, out, description);
    case OutputFormat::wav:
        return std::make_unique<WavWriter>(shape, out, plan, description);
    }
    return nullptr;
}

} // namespace recording
