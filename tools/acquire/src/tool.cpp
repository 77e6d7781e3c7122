#include "tool.h"

#include "acquisition.h"
#include "exit_codes.h"
#include "options.h"
#include "output_file.h"
#include "report.h"
#include "statistics.h"

#include <memory>

namespace acquire {

namespace {

constexpr const char *program = "corvane-acquire";

int status_of(ExitCode code) { return static_cast<int>(code); }

// Closes every output as the acquisition's outcome deserves: complete ones
// get their names, samples before a failed read stay in FILE.partial, and
// the rest is removed. Returns the lines for the summary.
std::vector<std::string> settle_outputs(std::vector<std::unique_ptr<OutputFile>> &outputs,
                                        AcquisitionResult &result, uint64_t samples_planned) {
    std::vector<std::string> lines;
    const bool complete = result.samples_read == samples_planned && result.status != ExitCode::output_failed;
    const bool keep_partial = result.status == ExitCode::read_failed && result.samples_read != 0;
    for (auto &output : outputs) {
        std::string error;
        if (complete) {
            error = output->commit();
            if (error.empty()) {
                lines.push_back(std::string("wrote       ") + output->path() + " (" + format_name(output->format()) +
                                ")");
            }
        } else if (keep_partial) {
            error = output->keep_partial();
            if (error.empty()) {
                lines.push_back("partial     " + output->partial_path() + ": the first " +
                                std::to_string(result.samples_read) + " samples, all valid");
            }
        } else {
            output->discard();
        }
        if (!error.empty()) {
            result.fail(ExitCode::output_failed, error);
        }
    }
    return lines;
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

    const StreamShape shape{static_cast<uint32_t>(card_rate(options.rate)), options.channels};
    std::vector<std::unique_ptr<OutputFile>> outputs;
    for (const OutputRequest &request : options.outputs) {
        outputs.push_back(std::make_unique<OutputFile>(request, shape));
        const std::string error = outputs.back()->open();
        if (!error.empty()) {
            err << program << ": " << error << '\n';
            return status_of(ExitCode::output_failed);
        }
    }

    SampleStatistics statistics;
    ProgressMeter meter(options.samples, err);
    const auto sink = [&](const uint8_t *samples, uint32_t count) {
        statistics.add(samples, count);
        for (auto &output : outputs) {
            std::string error = output->write(samples, count);
            if (!error.empty()) {
                return error;
            }
        }
        return std::string();
    };
    const auto progress = [&](uint64_t samples_read, double elapsed) {
        if (show_progress) {
            meter.update(samples_read, elapsed);
        }
    };
    const CardSettings settings{options.card, options.mode, options.rate, options.option};
    AcquisitionResult result =
        acquire_samples(settings, options.samples, block_samples_for(options.channels), sink, progress);
    meter.finish();

    const std::vector<std::string> output_lines = settle_outputs(outputs, result, options.samples);
    if (result.status != ExitCode::no_card) {
        out << summary_text({settings, options.channels, options.samples, result.samples_read, result.seconds},
                            statistics);
        for (const std::string &line : output_lines) {
            out << line << '\n';
        }
    }
    for (const std::string &message : result.messages) {
        err << program << ": " << message << '\n';
    }
    return status_of(result.status);
}

} // namespace acquire
