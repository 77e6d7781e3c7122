// corvane-acquire in a child process against the host twin's card 0 made
// paced at the top rate with a 256 KiB FIFO, writing raw samples of the
// counter mode for 5 seconds into a pipe whose reader stalls for a while
// after every second of reading, as a slow disk does.
#pragma once

#include "counter_stream.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace acquire::test {

struct PacedRun {
    int status = -1;
    std::string err;
    CounterStream stream;
    // What the card's FIFO dropped, from its journal.
    uint64_t dropped_bytes = 0;
    uint64_t stalls = 0;
    // False when standard output was still open at the deadline.
    bool ended = false;
};

// scratch names the child's files for standard error and the journal's
// count; they are removed before this returns.
PacedRun run_with_stalling_reader(const std::vector<std::string> &extra_args, std::chrono::milliseconds stall,
                                  const std::string &scratch);

// The same with the tool's arguments as given, and the first stall as soon
// as the run starts.
PacedRun run_stalled_from_the_start(const std::vector<std::string> &args, std::chrono::milliseconds stall,
                                    const std::string &scratch);

} // namespace acquire::test
