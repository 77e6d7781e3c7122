#include "writers.h"

#include <cstdio>
#include <string>

namespace acquire {

int16_t sample_at(const uint8_t *samples, size_t index) {
    const auto bits = static_cast<uint16_t>(samples[2 * index] | samples[2 * index + 1] << 8);
    return static_cast<int16_t>(bits);
}

namespace {

class RawWriter : public SampleWriter {
public:
    explicit RawWriter(std::ostream &out) : out_(out) {}
    void write(const uint8_t *samples, size_t count) override {
        out_.write(reinterpret_cast<const char *>(samples), static_cast<std::streamsize>(2 * count));
    }
    void finish(uint64_t) override {}

protected:
    std::ostream &out_;
};

class CsvWriter : public SampleWriter {
public:
    CsvWriter(const StreamShape &shape, std::ostream &out) : shape_(shape), out_(out) {
        out_ << "frame,time_s";
        for (uint32_t channel = 1; channel <= shape_.channels; ++channel) {
            out_ << ",ch" << channel;
        }
        out_ << '\n';
    }

    void write(const uint8_t *samples, size_t count) override {
        std::string text;
        char field[48];
        for (size_t i = 0; i < count; ++i) {
            if (channel_ == 0) {
                const double time = static_cast<double>(frame_) / shape_.rate;
                std::snprintf(field, sizeof field, "%llu,%.7f", static_cast<unsigned long long>(frame_), time);
                text += field;
            }
            std::snprintf(field, sizeof field, ",%d", sample_at(samples, i));
            text += field;
            if (++channel_ == shape_.channels) {
                text += '\n';
                channel_ = 0;
                ++frame_;
            }
        }
        out_ << text;
    }
    void finish(uint64_t) override {}

private:
    StreamShape shape_;
    std::ostream &out_;
    uint64_t frame_ = 0;
    uint32_t channel_ = 0;
};

// The samples as in a raw file, after a header that finish completes.
class WavWriter : public RawWriter {
public:
    WavWriter(const StreamShape &shape, std::ostream &out)
        : RawWriter(out), shape_(shape), seekable_(out.tellp() != std::streampos(-1)) {
        write_header(seekable_ ? 0 : static_cast<uint32_t>(2 * shape.samples));
    }

    void finish(uint64_t total) override {
        if (!seekable_) {
            return;
        }
        out_.seekp(0);
        write_header(static_cast<uint32_t>(2 * total));
        out_.seekp(0, std::ios::end);
    }

private:
    static constexpr uint32_t header_size = 44;

    void text(const char (&four)[5]) { out_.write(four, 4); }
    void u16(uint32_t value) {
        const char bytes[2] = {static_cast<char>(value), static_cast<char>(value >> 8)};
        out_.write(bytes, 2);
    }
    void u32(uint32_t value) {
        u16(value & 0xFFFFu);
        u16(value >> 16);
    }

    void write_header(uint32_t data_bytes) {
        const uint32_t frame_bytes = 2 * shape_.channels;
        text("RIFF");
        u32(header_size - 8 + data_bytes);
        text("WAVE");
        text("fmt ");
        u32(16);
        u16(1); // PCM
        u16(shape_.channels);
        u32(shape_.rate);
        u32(shape_.rate * frame_bytes);
        u16(frame_bytes);
        u16(16);
        text("data");
        u32(data_bytes);
    }

    StreamShape shape_;
    bool seekable_;
};

} // namespace

std::unique_ptr<SampleWriter> make_writer(OutputFormat format, const StreamShape &shape, std::ostream &out) {
    switch (format) {
    case OutputFormat::raw:
        return std::make_unique<RawWriter>(out);
    case OutputFormat::csv:
        return std::make_unique<CsvWriter>(shape, out);
    case OutputFormat::wav:
        return std::make_unique<WavWriter>(shape, out);
    }
    return nullptr;
}

} // namespace acquire
