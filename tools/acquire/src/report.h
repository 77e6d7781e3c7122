// What corvane-acquire tells the user: a progress line while it reads and a
// summary at the end.
#pragma once

#include "acquisition.h"
#include "channel_setup.h"
#include "statistics.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace acquire {

// samples_total 0 is an acquisition until interrupted; ring_fill is 0 to 1.
std::string progress_line(uint64_t samples_read, uint64_t samples_total, double elapsed_seconds, double ring_fill);

// Rewrites one terminal line as the acquisition goes; quiet for
// acquisitions that end before the first update is due.
class ProgressMeter {
  public:
    ProgressMeter(uint64_t samples_total, std::ostream &out) : total_(samples_total), out_(out) {}
    void update(uint64_t samples_read, double elapsed_seconds, double ring_fill);
    // Clears the line, if one was shown.
    void finish();

  private:
    uint64_t total_;
    std::ostream &out_;
    double next_update_ = 0.5;
    size_t shown_width_ = 0;
};

struct SummaryFacts {
    recording::CardSettings settings;
    // Frames a second, as asked.
    int32_t asked_rate;
    uint32_t channels;
    // 0 for an acquisition until interrupted.
    uint64_t samples_planned;
    uint64_t samples_read;
    double seconds;
    bool interrupted = false;
    uint64_t samples_lost = 0;
    double first_loss_seconds = 0;
    // What the counts mean; each channel's figures are in its unit too.
    const recording::ChannelSetupDocument *setup = nullptr;
};

std::string summary_text(const SummaryFacts &facts, const recording::SampleStatistics &statistics);

} // namespace acquire
