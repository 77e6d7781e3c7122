// Output formats. Every writer takes the samples as they arrive from the
// card: little-endian 16-bit, frames of `channels` interleaved samples.
#pragma once

#include "request.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>

namespace recording {

struct StreamShape {
    uint32_t rate; // frames per second
    uint32_t channels;
};

// How a WAV header can be made to describe the file. A seekable output gets
// a placeholder header that finish rewrites with the sizes written. An
// output that cannot seek (a pipe, a device) gets its header once, up front:
// with the sizes of the planned samples when the count is known, and with
// "as long as the stream" sizes when it is not. Other formats have no header.
struct HeaderPlan {
    bool seekable = true;
    std::optional<uint64_t> planned_samples;
};

class SampleWriter {
  public:
    virtual ~SampleWriter() = default;
    virtual void write(const uint8_t *samples, size_t count) = 0;
    // Hands what it still buffers to the stream, so that an output can tell
    // what the stream holds after each block.
    virtual void flush() {}
    // Brings a header's sizes up to `total` samples where the output can
    // seek, so that a file cut short by a crash still reads to there.
    virtual void update_header(uint64_t) {}
    // After the last write; total is the number of samples written. Writes
    // what is still buffered. Returns false when a header written up front
    // announced another count, so the file does not match its header.
    virtual bool finish(uint64_t total) = 0;
    // False when a header written up front announces another count than
    // `total`: what finish says, for an output that takes no more.
    virtual bool header_matches(uint64_t) const { return true; }
};

struct RecordingDescription;

// With a description, a WAV file that can seek ends in a "bext" chunk and a
// LIST chunk whose comment is the description as JSON, and a CSV file has it
// as comment lines, first as the run began and last as it ended, with its
// columns in the channels' units. The description lives as long as the
// writer; its start and end are read when the first samples come and at
// finish.
std::unique_ptr<SampleWriter> make_writer(OutputFormat format, const StreamShape &shape, std::ostream &out,
                                          const HeaderPlan &plan = {},
                                          const RecordingDescription *description = nullptr);

constexpr uint32_t wav_header_bytes = 80;
// The most 16-bit samples a WAV file holds with its size still in a signed
// 64-bit file offset.
constexpr uint64_t wav_most_samples = (UINT64_C(0x7FFFFFFFFFFFFFFF) - wav_header_bytes) / 2;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "samples are read in the machine's byte order");

inline int16_t sample_at(const uint8_t *samples, size_t index) {
    int16_t value;
    std::memcpy(&value, samples + 2 * index, sizeof value);
    return value;
}

} // namespace recording
