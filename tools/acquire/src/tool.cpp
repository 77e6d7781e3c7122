#include "tool.h"

#include "acquisition.h"
#include "exit_codes.h"
#include "interrupts.h"
#include "options.h"
#include "output_file.h"
#include "report.h"
#include "statistics.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

namespace acquire {

namespace {

constexpr const char *program = "corvane-acquire";

int status_of(ExitCode code) { return static_cast<int>(code); }

using Outputs = std::vector<std::unique_ptr<OutputFile>>;

std::string shown_name(const OutputFile &output) {
    return output.path() == "-" ? "standard output" : output.path();
}

std::string last_component(const std::string &path) {
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Two outputs are one file when the system says so: the same existing file
// (device and inode, volume and file ID), or the same new name in the same
// folder.
bool same_file(const PathFacts &a, const PathFacts &b) {
    if (!a.identity || !b.identity) {
        return same_name(a.resolved, b.resolved);
    }
    if ((a.kind == FileKind::absent) != (b.kind == FileKind::absent)) {
        return false;
    }
    return *a.identity == *b.identity &&
           (a.kind != FileKind::absent || same_name(last_component(a.resolved), last_component(b.resolved)));
}

// Everything that can be known to fail before the card is opened: a target
// that cannot be written, two outputs that are one file, a folder where no
// file can be made. Returns the reason, empty when every output is open.
std::string prepare_outputs(const std::vector<OutputRequest> &requests, const StreamShape &shape,
                            std::optional<uint64_t> planned_samples, Outputs &outputs) {
    for (const OutputRequest &request : requests) {
        outputs.push_back(std::make_unique<OutputFile>(request, shape, planned_samples));
        std::string error = outputs.back()->inspect();
        if (!error.empty()) {
            return error;
        }
        for (size_t earlier = 0; earlier + 1 < outputs.size(); ++earlier) {
            if (same_file(outputs[earlier]->facts(), outputs.back()->facts())) {
                return "'" + outputs[earlier]->path() + "' and '" + request.path + "' are the same file";
            }
        }
    }
    for (auto &output : outputs) {
        std::string error = output->open();
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

void discard_all(Outputs &outputs) {
    for (auto &output : outputs) {
        output->discard();
    }
}

// Closes every output as the acquisition's outcome allows, and deletes
// nothing that holds a sample: a complete or interrupted acquisition gives
// the files their names; after a failure each keeps what it holds under its
// temporary name. Returns the lines for the summary.
std::vector<std::string> settle_outputs(Outputs &outputs, AcquisitionResult &result, uint64_t samples_planned) {
    const bool any_failed =
        std::any_of(outputs.begin(), outputs.end(), [](const auto &output) { return output->failed(); });
    const bool complete = (result.samples_read == samples_planned || result.interrupted) && !any_failed;
    std::vector<std::string> lines;
    for (auto &output : outputs) {
        if (output->samples_held() == 0 && !output->direct()) {
            output->discard();
            continue;
        }
        const std::string error = complete ? output->complete() : output->keep();
        if (!error.empty()) {
            result.fail(ExitCode::output_failed, error);
            continue;
        }
        std::string line;
        if (complete) {
            line = "wrote       " + shown_name(*output);
            line.append(" (").append(format_name(output->format())).append(")");
        } else {
            line = "partial     " + (output->direct() ? shown_name(*output) : output->temporary_path());
            line.append(": the first ").append(std::to_string(output->samples_held())).append(" samples, all valid");
            if (output->failed()) {
                line += "; writing more failed";
            }
        }
        if (!output->header_note().empty()) {
            line.append("; ").append(output->header_note());
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

} // namespace

int run_tool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool show_progress) {
    const ParsedArguments parsed = parse_arguments(args);
    switch (parsed.action) {
    case ParsedArguments::Action::help:
        out << help_text();
        return status_of(ExitCode::success);
    case ParsedArguments::Action::version:
        out << version_text();
        return status_of(ExitCode::success);
    case ParsedArguments::Action::error:
        err << program << ": " << parsed.error << "\nTry '" << program << " --help'.\n";
        return status_of(ExitCode::bad_arguments);
    case ParsedArguments::Action::acquire:
        break;
    }
    const Options &options = parsed.options;
    // Data on standard output leaves the summary to standard error.
    const bool data_on_standard_output = std::any_of(options.outputs.begin(), options.outputs.end(),
                                                     [](const OutputRequest &request) { return request.path == "-"; });
    std::ostream &report = data_on_standard_output ? err : out;

    const StreamShape shape{static_cast<uint32_t>(card_rate(options.rate)), options.channels};
    const auto planned_samples = options.continuous ? std::nullopt : std::optional<uint64_t>(options.samples);
    Outputs outputs;
    const std::string problem = prepare_outputs(options.outputs, shape, planned_samples, outputs);
    if (!problem.empty()) {
        discard_all(outputs);
        err << program << ": " << problem << '\n';
        return status_of(ExitCode::bad_arguments);
    }

    InterruptWatch interrupts;
    SampleStatistics statistics;
    ProgressMeter meter(options.samples, err);
    std::vector<std::string> later_write_errors;
    const auto sink = [&](const uint8_t *samples, uint32_t count) {
        statistics.add(samples, count);
        std::string first_error;
        for (auto &output : outputs) {
            std::string error = output->write(samples, count);
            if (error.empty()) {
                continue;
            }
            if (first_error.empty()) {
                first_error = std::move(error);
            } else {
                later_write_errors.push_back(std::move(error));
            }
        }
        return first_error;
    };
    const auto progress = [&](uint64_t samples_read, double elapsed, double ring_fill) {
        if (show_progress) {
            meter.update(samples_read, elapsed, ring_fill);
        }
    };
    const CardSettings settings{options.card, options.mode, options.rate, options.option};
    const uint32_t block_samples = block_samples_for(options.channels);
    const ReadPlan plan{options.continuous ? std::numeric_limits<uint64_t>::max() : options.samples, block_samples,
                        ring_blocks_for(options.buffer_seconds, card_rate(options.rate), block_samples)};
    AcquisitionResult result =
        acquire_samples(settings, plan, sink, progress, [&] { return interrupts.requested(); });
    meter.finish();
    for (std::string &error : later_write_errors) {
        result.fail(ExitCode::output_failed, std::move(error));
    }

    const std::vector<std::string> output_lines = settle_outputs(outputs, result, options.samples);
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
    if (result.status != ExitCode::no_card) {
        report << summary_text({settings, options.channels, options.samples, result.samples_read, result.seconds,
                                result.interrupted},
                               statistics);
        for (const std::string &line : output_lines) {
            report << line << '\n';
        }
        report.flush();
        if (!report) {
            result.fail(ExitCode::report_failed, "cannot write the summary");
        }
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

} // namespace acquire
