#include "writers.h"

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
class CsvWriter : public SampleWriter {
  public:
    CsvWriter(const StreamShape &shape, std::ostream &out)
        : channels_(shape.channels), time_(shape.rate, 0), out_(out),
          block_(block_bytes + longest_line(shape.channels)) {
        std::string header = "frame,time_s";
        for (uint32_t channel = 1; channel <= channels_; ++channel) {
            header += ",ch" + std::to_string(channel);
        }
        header += '\n';
        out_.write(header.data(), static_cast<std::streamsize>(header.size()));
    }

    void write(const uint8_t *samples, size_t count) override {
        char *at = block_.data() + used_;
        char *const full = block_.data() + block_bytes;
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
            at = std::to_chars(at, at + 6, sample_at(samples, i)).ptr;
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

    bool finish(uint64_t) override {
        flush();
        return true;
    }

  private:
    static constexpr size_t block_bytes = size_t{1} << 20;

    // frame, comma, time, then ",-32768" per value, and the newline
    static size_t longest_line(uint32_t channels) {
        return 20 + 1 + FrameTime::longest_text + 7 * size_t{channels} + 1;
    }

    uint32_t channels_;
    FrameTime time_;
    std::ostream &out_;
    std::vector<char> block_;
    size_t used_ = 0;
    uint32_t channel_ = 0;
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

    WavHeader(const StreamShape &shape, uint64_t data_bytes) {
        const uint64_t riff_bytes = riff_bytes_before_data + data_bytes;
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

// The samples as in a raw file, after the header.
class WavWriter : public RawWriter {
  public:
    WavWriter(const StreamShape &shape, std::ostream &out, const HeaderPlan &plan)
        : RawWriter(out), shape_(shape), plan_(plan) {
        WavHeader(shape_, 2 * announced_samples()).write_to(out_);
    }

    void update_header(uint64_t total) override {
        if (plan_.seekable) {
            out_.seekp(0);
            WavHeader(shape_, 2 * total).write_to(out_);
            out_.seekp(0, std::ios::end);
        }
    }

    bool finish(uint64_t total) override {
        if (!plan_.seekable) {
            return !plan_.planned_samples || *plan_.planned_samples == total;
        }
        update_header(total);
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
};

} // namespace

std::unique_ptr<SampleWriter> make_writer(OutputFormat format, const StreamShape &shape, std::ostream &out,
                                          const HeaderPlan &plan) {
    switch (format) {
    case OutputFormat::raw:
        return std::make_unique<RawWriter>(out);
    case OutputFormat::csv:
        return std::make_unique<CsvWriter>(shape, out);
    case OutputFormat::wav:
        return std::make_unique<WavWriter>(shape, out, plan);
    }
    return nullptr;
}

} // namespace recording
