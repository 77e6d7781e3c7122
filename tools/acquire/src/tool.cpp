#include "tool.h"

#include "acquisition.h"
#include "description.h"
#include "exit_codes.h"
#include "interrupts.h"
#include "loaded_library.h"
#include "options.h"
#include "output_set.h"
#include "report.h"
#include "statistics.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>

namespace acquire {

using recording::ExitCode;

namespace {

constexpr const char *program = "corvane-acquire";

int status_of(ExitCode code) { return static_cast<int>(code); }

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool show_progress) {
    const ParsedArguments parsed = parse_arguments(args);
    if (const auto status = recording::answer(parsed, program, help_text(), version_text(), out, err)) {
        return *status;
    }
    const Options &options = parsed.options;
    const recording::StreamShape shape{recording::frame_rate(options.rate, options.channels), options.channels};
    const int32_t card_rate = recording::card_rate(options.rate, options.channels);
    const auto planned_samples = options.continuous ? std::nullopt : std::optional<uint64_t>(options.samples);
    // From here on an interrupt ends the run cleanly: while the outputs are
    // made ready, with nothing recorded and nothing left behind.
    recording::InterruptWatch interrupts;
    const recording::CardSettings settings{options.card, options.mode, card_rate, options.option};
    recording::RecordingDescription description =
        recording::describe_recording(program, args, shape.rate, shape.channels, options.setup);
    description.card = settings;
    description.csv_in_counts = options.csv_counts;
    recording::Outputs outputs;
    std::unique_ptr<recording::SplitOutputs> split;
    std::string problem;
    if (options.split_frames != 0) {
        // Files split from the stream: the log of their completion and
        // removal goes out as it happens, for whoever watches the run.
        split = std::make_unique<recording::SplitOutputs>(
            options.split_series, shape, options.split_frames, options.retention, description,
            [&out](const std::string &line) { out << line << std::endl; });
        problem = split->open();
    } else {
        problem = recording::prepare_outputs(options.outputs, shape, planned_samples, outputs, &description);
    }
    if (!problem.empty() || interrupts.requested()) {
        recording::discard_all(outputs);
        if (split) {
            split->discard();
        }
        if (!problem.empty()) {
            err << program << ": " << problem << '\n';
        }
        if (!interrupts.requested()) {
            return status_of(ExitCode::bad_arguments);
        }
        err << program << ": interrupted before the card was opened; nothing was recorded\n";
        return status_of(ExitCode::interrupted);
    }
    std::optional<recording::EventRecorder> events;
    if (options.capture) {
        events.emplace(*options.capture, options.event_outputs, description);
        if (const std::string event_problem = events->prepare(); !event_problem.empty()) {
            recording::discard_all(outputs);
            if (split) {
                split->discard();
            }
            err << program << ": " << event_problem << '\n';
            return status_of(ExitCode::bad_arguments);
        }
    }
    interrupts.outputs_ready();
    // Data on standard output leaves the summary to standard error.
    const bool data_on_standard_output =
        std::any_of(outputs.begin(), outputs.end(), [](const auto &output) { return output->on_standard_output(); });
    std::ostream &report = data_on_standard_output ? err : out;
    const std::string library = recording::loaded_library(program);
    if (const std::string notice = recording::simulation_notice(); !notice.empty()) {
        report << notice << '\n';
    }

    recording::SampleStatistics statistics(options.channels);
    ProgressMeter meter(options.samples, err);
    std::vector<std::string> later_write_errors;
    const uint32_t block_samples = recording::block_samples_for(options.channels, card_rate);
    const auto read_sink = [&](const uint8_t *samples, uint32_t count) { statistics.add(samples, count); };
    const auto sink = [&](const uint8_t *samples, uint32_t count) {
        std::string first_error = split ? split->write(samples, count, block_samples) : std::string();
        for (auto &output : outputs) {
            std::string error = output->write(samples, count, block_samples);
            if (error.empty()) {
                continue;
            }
            if (first_error.empty()) {
                first_error = std::move(error);
            } else {
                later_write_errors.push_back(std::move(error));
            }
        }
        if (events && first_error.empty()) {
            first_error = events->add(samples, count);
        }
        return first_error;
    };
    const auto progress = [&](uint64_t samples_read, double elapsed, double ring_fill) {
        if (show_progress) {
            meter.update(samples_read, elapsed, ring_fill);
        }
    };
    const recording::ReadPlan plan{options.continuous ? std::numeric_limits<uint64_t>::max() : options.samples,
                                   block_samples,
                                   recording::ring_blocks_for(options.buffer_seconds, card_rate, block_samples),
                                   options.card_buffer,
                                   [&description] { description.started = std::chrono::system_clock::now(); },
                                   [&split, &events](uint64_t lost, double first_loss_seconds) {
                                       if (split) {
                                           split->note_losses(lost, first_loss_seconds);
                                       }
                                       if (events) {
                                           events->note_losses(lost, first_loss_seconds);
                                       }
                                   }};
    recording::AcquisitionResult result =
        recording::acquire_samples(settings, plan, read_sink, sink, progress, [&] { return interrupts.requested(); });
    meter.finish();
    for (std::string &error : later_write_errors) {
        result.fail(ExitCode::output_failed, std::move(error));
    }

    std::vector<std::string> event_lines;
    if (events) {
        if (std::string error = events->finish(); !error.empty()) {
            result.fail(ExitCode::output_failed, std::move(error));
        }
        event_lines = events->summary_lines();
    }
    description.end = recording::run_end(result, options.continuous);
    std::vector<std::string> output_lines =
        split ? split->settle(result, options.samples) : recording::settle_outputs(outputs, result, options.samples);
    output_lines.insert(output_lines.end(), event_lines.begin(), event_lines.end());
    interrupts.outputs_settled();
    // Interrupting is how an acquisition until interrupted ends.
    if (result.interrupted && !options.continuous) {
        result.fail(ExitCode::interrupted, "interrupted after " + std::to_string(result.samples_read) + " samples");
    }
    if (result.ring_full_seconds > 0) {
        result.messages.push_back(
            "warning: reading waited " + seconds_text(result.ring_full_seconds) +
            " in all for the outputs to free the ring; the card's own buffer may have overflowed and lost samples "
            "meanwhile (a larger --buffer or a faster output helps)");
    }
    // Without the card or the memory to read it there is nothing to sum up.
    const bool nothing_read = result.status == ExitCode::out_of_memory && result.samples_read == 0;
    const bool summed_up = result.status != ExitCode::no_card && !nothing_read;
    if (summed_up) {
        report << summary_text({settings, options.rate, options.channels, options.samples, result.samples_read,
                                result.seconds, result.interrupted, result.samples_lost, result.first_loss_seconds,
                                options.setup ? &*options.setup : nullptr},
                               statistics);
    }
    // Without a card, which library was asked is half of why; a card that
    // another program reads was not asked for.
    if (!nothing_read && !result.card_in_use) {
        report << "library     " << library << '\n';
    }
    if (summed_up) {
        for (const std::string &line : output_lines) {
            report << line << '\n';
        }
    }
    report.flush();
    if (!report) {
        result.fail(ExitCode::report_failed, "cannot write the summary");
    }
    for (const std::string &message : result.messages) {
        err << program << ": " << message << '\n';
    }
    err.flush();
    if (!err && result.status == ExitCode::success) {
        result.status = ExitCode::report_failed;
    }
    return status_of(result.status);
}

} // namespace

int run_tool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool show_progress) {
    // What the ring and the writing need is caught where it is allocated;
    // this is for the small rest. Each output then goes as it stands, and
    // a temporary file that holds no sample with it.
    try {
        return run(args, out, err, show_progress);
    } catch (const std::bad_alloc &) {
        err << program << ": out of memory\n";
        return status_of(ExitCode::out_of_memory);
    }
}

} // namespace acquire
