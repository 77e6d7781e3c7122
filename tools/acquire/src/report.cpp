#include "report.h"

#include "names.h"
#include "options.h"

#include <cstdio>
#include <string>

namespace acquire {

namespace {

constexpr double update_interval_seconds = 0.25;

template <typename... Values> std::string formatted(const char *format, Values... values) {
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

unsigned long long wide(uint64_t value) { return static_cast<unsigned long long>(value); }

// "ch2 mic: minimum -1.2 Pa, maximum 1.2 Pa, mean 0 Pa, RMS 0.85 Pa (92.6 dB SPL);
// counts -4000, 4000, 0.00, 2828.43", the counts alone without a scale.
std::string channel_line(uint32_t channel, const recording::ChannelSummary &summary,
                         const recording::ChannelSetupDocument *setup) {
    std::string line = formatted("ch%u", channel + 1);
    if (setup && channel < setup->channels.size() && !setup->channels[channel].name.empty()) {
        line += " " + recording::shown_name(setup->channels[channel].name);
    }
    line += ": ";
    const auto counts = formatted("%d, %d, %.2f, %.2f", summary.minimum, summary.maximum, summary.mean, summary.rms);
    const recording::ChannelScale scale = setup ? recording::channel_scale(*setup, channel) : recording::ChannelScale{};
    if (scale.unit == "counts") {
        return line + "minimum, maximum, mean, RMS in counts " + counts + "\n";
    }
    const char *unit = scale.unit.c_str();
    line += formatted("minimum %.6g %s, maximum %.6g %s, mean %.6g %s, RMS %.6g %s", summary.minimum * scale.per_count,
                      unit, summary.maximum * scale.per_count, unit, summary.mean * scale.per_count, unit,
                      summary.rms * scale.per_count, unit);
    if (scale.sound_pressure && summary.rms > 0) {
        line +=
            formatted(" (%.1f dB SPL)", recording::sound_pressure_level(summary.rms * scale.per_count * scale.in_base));
    }
    return line + "; counts " + counts + "\n";
}

} // namespace

std::string progress_line(uint64_t samples_read, uint64_t samples_total, double elapsed_seconds, double ring_fill) {
    const double rate = elapsed_seconds > 0 ? static_cast<double>(samples_read) / elapsed_seconds : 0;
    // Short enough for an 80-column console even at the largest counts.
    std::string line = samples_total == 0 ? formatted("%llu samples", wide(samples_read))
                                          : formatted("%llu of %llu samples", wide(samples_read), wide(samples_total));
    line += formatted(", %.1f kS/s, %.1f s", rate / 1000, elapsed_seconds);
    if (rate > 0 && samples_total != 0) {
        line += formatted(", %.1f s left", static_cast<double>(samples_total - samples_read) / rate);
    }
    return line + formatted(", ring %.0f%%", 100 * ring_fill);
}

void ProgressMeter::update(uint64_t samples_read, double elapsed_seconds, double ring_fill) {
    if (elapsed_seconds < next_update_ || (total_ != 0 && samples_read >= total_)) {
        return;
    }
    next_update_ = elapsed_seconds + update_interval_seconds;
    std::string line = progress_line(samples_read, total_, elapsed_seconds, ring_fill);
    const size_t width = line.size();
    if (width < shown_width_) {
        line.append(shown_width_ - width, ' ');
    }
    shown_width_ = width;
    out_ << '\r' << line << std::flush;
}

void ProgressMeter::finish() {
    if (shown_width_ != 0) {
        out_ << '\r' << std::string(shown_width_, ' ') << '\r' << std::flush;
        shown_width_ = 0;
    }
}

std::string summary_text(const SummaryFacts &facts, const recording::SampleStatistics &statistics) {
    const recording::CardSettings &s = facts.settings;
    const auto frame_rate = static_cast<int32_t>(static_cast<uint32_t>(s.rate) / facts.channels);
    std::string text = formatted("card %d: mode %d, option %d, %d samples/s", s.card, s.mode, s.option, s.rate);
    if (facts.channels != 1) {
        text += formatted(", %d frames/s of %u channels", frame_rate, facts.channels);
    }
    if (frame_rate != facts.asked_rate) {
        text += formatted(" (%d asked; the card takes whole thousands of samples)", facts.asked_rate);
    }
    text += '\n';
    text += formatted("samples     %llu", wide(facts.samples_read));
    if (facts.samples_read < facts.samples_planned && !facts.interrupted) {
        text += formatted(" of %llu planned; only these are valid", wide(facts.samples_planned));
    }
    text += formatted(" (%llu frames of %u channel%s)\n", wide(facts.samples_read / facts.channels), facts.channels,
                      facts.channels == 1 ? "" : "s");
    if (facts.samples_lost != 0) {
        text += formatted("lost        at least %llu samples the card made, the first from about %.3f s on\n",
                          wide(facts.samples_lost), facts.first_loss_seconds);
    }
    if (facts.interrupted) {
        text += facts.samples_planned == 0 ? formatted("interrupted after %llu samples\n", wide(facts.samples_read))
                                           : formatted("interrupted after %llu of %llu planned samples\n",
                                                       wide(facts.samples_read), wide(facts.samples_planned));
    }
    text += formatted("bytes       %llu\n", wide(2 * facts.samples_read));
    text += formatted("time        %.3f s\n", facts.seconds);
    if (facts.seconds > 0) {
        const double per_second = static_cast<double>(facts.samples_read) / facts.seconds;
        text += formatted("throughput  %.3f M samples/s, %.3f MB/s\n", per_second / 1e6, 2 * per_second / 1e6);
    }
    if (statistics.count() != 0) {
        text += formatted("minimum     %d\nmaximum     %d\nmean        %.2f\n", statistics.minimum(),
                          statistics.maximum(), statistics.mean());
        if (facts.channels > 1 || facts.setup) {
            for (uint32_t channel = 0; channel < statistics.channels(); ++channel) {
                text += channel_line(channel, statistics.channel(channel), facts.setup);
            }
        }
    }
    return text;
}

} // namespace acquire
