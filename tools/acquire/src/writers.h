// Output formats. Every writer takes the samples as they arrive from the
// card: little-endian 16-bit, frames of `channels` interleaved samples.
#pragma once

#include "options.h"

#include <cstdint>
#include <memory>
#include <ostream>

namespace acquire {

struct StreamShape {
    uint32_t rate; // frames per second
    uint32_t channels;
    // The planned count, for a header that cannot be completed later.
    uint64_t samples = 0;
};

class SampleWriter {
public:
    virtual ~SampleWriter() = default;
    virtual void write(const uint8_t *samples, size_t count) = 0;
    // After the last write; total is the number of samples written.
    virtual void finish(uint64_t total) = 0;
};

// A WAV writer completes its header at finish when the stream can seek;
// otherwise its header says the planned count from the start.
std::unique_ptr<SampleWriter> make_writer(OutputFormat format, const StreamShape &shape, std::ostream &out);

int16_t sample_at(const uint8_t *samples, size_t index);

} // namespace acquire
