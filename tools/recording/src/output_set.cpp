#include "output_set.h"

#include "exit_codes.h"
#include "names.h"

#include <algorithm>
#include <utility>

namespace recording {

namespace {

std::string shown_output(const OutputFile &output) {
    return output.path() == "-" ? "standard output" : shown_name(output.completed_path());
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

} // namespace

std::string prepare_outputs(const std::vector<OutputRequest> &requests, const StreamShape &shape,
                            std::optional<uint64_t> planned_samples, Outputs &outputs,
                            const RecordingDescription *description) {
    for (const OutputRequest &request : requests) {
        outputs.push_back(std::make_unique<OutputFile>(request, shape, planned_samples, description));
        std::string error = outputs.back()->inspect();
        if (!error.empty()) {
            return error;
        }
        for (size_t earlier = 0; earlier + 1 < outputs.size(); ++earlier) {
            if (same_file(outputs[earlier]->facts(), outputs.back()->facts())) {
                return quoted_name(outputs[earlier]->path()) + " and " + quoted_name(request.path) +
                       " are the same file";
            }
        }
        if (description != nullptr) {
            for (const OutputRequest &other : requests) {
                if (other.format == OutputFormat::raw && same_name(other.path + ".json", request.path)) {
                    return quoted_name(request.path) + " is where the description of the raw output " +
                           quoted_name(other.path) + " goes";
                }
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

std::vector<std::string> settle_outputs(Outputs &outputs, AcquisitionResult &result, uint64_t samples_planned) {
    // An output given up after the interrupts, or whose reader went away
    // after one, keeps what it holds and holds back no other.
    const bool any_failed = std::any_of(outputs.begin(), outputs.end(), [](const auto &output) {
        return output->failed() && !output->given_up() && !output->reader_left();
    });
    const bool all_read = (result.samples_read == samples_planned || result.interrupted) && !any_failed;
    std::vector<std::string> lines;
    for (auto &output : outputs) {
        if (output->samples_held() == 0 && !output->direct()) {
            output->discard();
            continue;
        }
        const bool complete = all_read && !output->failed();
        const std::string error = complete ? output->complete() : output->keep();
        if (!error.empty()) {
            result.fail(ExitCode::output_failed, error);
            continue;
        }
        lines.push_back(settled_line(*output, complete));
    }
    return lines;
}

std::string settled_line(const OutputFile &output, bool complete) {
    std::string line;
    if (complete) {
        line = "wrote       " + shown_output(output);
        line.append(" (").append(format_name(output.format())).append(")");
    } else {
        line = "partial     " + (output.direct() ? shown_output(output) : shown_name(output.temporary_path()));
        line.append(": the first ").append(std::to_string(output.samples_held())).append(" samples, all valid");
        if (output.given_up()) {
            line += "; it took nothing after a second interrupt and was given up";
        } else if (output.reader_left()) {
            line += "; its reader went away after the interrupt";
        } else if (output.failed()) {
            line += "; writing more failed";
        }
    }
    for (const std::string *note : {&output.name_note(), &output.header_note()}) {
        if (!note->empty()) {
            line.append("; ").append(*note);
        }
    }
    return line;
}

} // namespace recording
