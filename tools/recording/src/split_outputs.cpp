#include "split_outputs.h"

#include "exit_codes.h"
#include "names.h"
#include "output_set.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace recording {

namespace {

using std::chrono::system_clock;

// Looks at the file's name, refuses what is no file, and opens it.
std::string make_ready(OutputFile &file) {
    std::string error = file.inspect();
    if (error.empty() && file.direct()) {
        error = quoted_name(file.path()) + " is not a file: a recording split into files needs files";
    }
    return error.empty() ? file.open() : error;
}

} // namespace

std::string repeated_split_names(const std::vector<SplitSeries> &series, double spacing,
                                 std::optional<double> run_seconds) {
    for (const SplitSeries &one : series) {
        std::string why = one.pattern.repeated_names(spacing, run_seconds);
        if (!why.empty()) {
            return why;
        }
    }
    for (size_t a = 0; a < series.size(); ++a) {
        for (size_t b = a + 1; b < series.size(); ++b) {
            if (series[a].pattern.text() == series[b].pattern.text()) {
                return "two outputs have the name pattern " + quoted_name(series[a].pattern.text());
            }
        }
    }
    return {};
}

SplitOutputs::SplitOutputs(std::vector<SplitSeries> series, const StreamShape &shape, uint64_t frames_per_file,
                           Retention retention, const RecordingDescription &run, SplitLog log)
    : shape_(shape), frames_per_file_(std::max<uint64_t>(frames_per_file, 1)), retention_(retention), run_(run),
      log_(std::move(log)) {
    for (SplitSeries &request : series) {
        series_.push_back(Series{std::move(request), nullptr, nullptr, {}});
    }
}

SplitOutputs::~SplitOutputs() = default;

std::string SplitOutputs::repeated_names(std::optional<double> run_seconds) const {
    std::vector<SplitSeries> requests;
    for (const Series &series : series_) {
        requests.push_back(series.request);
    }
    return repeated_split_names(requests, static_cast<double>(frames_per_file_) / shape_.rate, run_seconds);
}

std::string SplitOutputs::open() {
    // The first files are named at the first samples, from the run's start;
    // until then a file named from now shows that each output can be written.
    for (Series &series : series_) {
        const std::string name = series.request.pattern.name(system_clock::now(), 1);
        std::string error = series.request.pattern.make_folders(name);
        if (!error.empty()) {
            return error;
        }
        OutputFile probe({series.request.format, name, false}, shape_, std::nullopt, &run_);
        error = make_ready(probe);
        probe.discard();
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

void SplitOutputs::describe_start(RecordingDescription &description) const {
    description.run_started = run_.started.value_or(system_clock::now());
    description.started = *description.run_started + frames_duration(frames_, shape_.rate);
    description.first_frame = frames_;
    description.file_number = number_;
}

std::string SplitOutputs::open_file(Series &series) {
    series.description = std::make_unique<RecordingDescription>(run_);
    describe_start(*series.description);
    const std::string name = series.request.pattern.name(*series.description->started, number_);
    std::string error = series.request.pattern.make_folders(name);
    if (!error.empty()) {
        return error;
    }
    series.file = std::make_unique<OutputFile>(OutputRequest{series.request.format, name, false}, shape_, std::nullopt,
                                               series.description.get());
    return make_ready(*series.file);
}

std::string SplitOutputs::next_files() {
    // The full files are complete before the next ones are made, so that a
    // crash at any moment leaves at most one incomplete file of each output.
    const bool first = !series_.front().file;
    for (Series &series : series_) {
        if (series.file) {
            std::string error = complete(series, std::move(series.file), std::move(series.description));
            if (!error.empty()) {
                return error;
            }
        }
    }
    if (!first) {
        ++number_;
    }
    for (Series &series : series_) {
        std::string error = open_file(series);
        if (!error.empty()) {
            return error;
        }
    }
    return {};
}

std::string SplitOutputs::write(const uint8_t *samples, size_t count, size_t block_samples) {
    size_t done = 0;
    while (done < count && !failed_) {
        const uint64_t in_file = frames_ % frames_per_file_;
        if (in_file == 0) {
            std::string error = next_files();
            if (!error.empty()) {
                failed_ = true;
                return error;
            }
        }
        const size_t part =
            static_cast<size_t>(std::min<uint64_t>(count - done, (frames_per_file_ - in_file) * shape_.channels));
        std::string first_error;
        for (Series &series : series_) {
            std::string error = series.file->write(samples + 2 * done, part, block_samples);
            if (!error.empty() && first_error.empty()) {
                first_error = std::move(error);
            }
        }
        if (!first_error.empty()) {
            failed_ = true;
            return first_error;
        }
        frames_ += part / shape_.channels;
        done += part;
    }
    return {};
}

std::string SplitOutputs::complete(Series &series, std::unique_ptr<OutputFile> file,
                                   std::unique_ptr<RecordingDescription> description) {
    if (!description->end) {
        description->end = losses_;
    }
    std::string error = file->complete();
    if (!error.empty()) {
        return error;
    }
    const std::string &path = file->completed_path();
    series.written.push_back({path, inspect_path(path).identity, file_stamp(path), file->format()});
    ++files_completed_;
    log_(settled_line(*file, true));
    retain(series);
    return {};
}

void SplitOutputs::retain(Series &series) {
    if (retention_.keep_files) {
        while (series.written.size() > *retention_.keep_files) {
            remove_oldest(series, "--keep " + std::to_string(*retention_.keep_files));
        }
    }
    if (retention_.keep_free_bytes) {
        const std::string &folder = series.request.pattern.folder();
        std::optional<uint64_t> free = free_bytes(folder);
        // The newest file stays: removing it would free room for nothing
        // but the next one.
        while (free && *free < *retention_.keep_free_bytes && series.written.size() > 1) {
            remove_oldest(series, "--keep-free: " + std::to_string(*free) + " bytes free");
            free = free_bytes(folder);
        }
    }
}

void SplitOutputs::remove_oldest(Series &series, const std::string &why) {
    const Written oldest = series.written.front();
    series.written.pop_front();
    const PathFacts facts = inspect_path(oldest.path);
    const bool as_left = facts.kind == FileKind::regular && facts.identity && oldest.identity &&
                         *facts.identity == *oldest.identity && oldest.stamp && file_stamp(oldest.path) == oldest.stamp;
    if (!as_left) {
        log_("kept        " + shown_name(oldest.path) + ": it is not as this run left it (" + why + ")");
        return;
    }
    remove_file(oldest.path);
    if (oldest.format == OutputFormat::raw) {
        remove_file(oldest.path + ".json");
    }
    ++files_removed_;
    log_("removed     " + shown_name(oldest.path) + " (" + why + ")");
}

std::string SplitOutputs::newest_file() const {
    return series_.empty() || series_.front().written.empty() ? std::string() : series_.front().written.back().path;
}

std::vector<std::string> SplitOutputs::settle(AcquisitionResult &result, uint64_t samples_planned) {
    const bool any_failed = std::any_of(series_.begin(), series_.end(), [](const Series &series) {
        return series.file && series.file->failed() && !series.file->given_up();
    });
    const bool all_read = (result.samples_read == samples_planned || result.interrupted) && !any_failed;
    std::vector<std::string> lines;
    for (Series &series : series_) {
        if (!series.file) {
            continue;
        }
        std::unique_ptr<OutputFile> file = std::move(series.file);
        std::unique_ptr<RecordingDescription> description = std::move(series.description);
        description->end = run_.end;
        if (file->samples_held() == 0) {
            file->discard();
            continue;
        }
        if (all_read && !file->failed()) {
            const std::string error = complete(series, std::move(file), std::move(description));
            if (!error.empty()) {
                result.fail(ExitCode::output_failed, error);
            }
            continue;
        }
        const std::string error = file->keep();
        if (!error.empty()) {
            result.fail(ExitCode::output_failed, error);
            continue;
        }
        lines.push_back(settled_line(*file, false));
    }
    const uint64_t files = frames_ == 0 ? 0 : number_;
    std::string line = "split       " + std::to_string(files) + " file" + (files == 1 ? "" : "s") +
                       " of each output, " + std::to_string(frames_per_file_) + " frames each";
    if (files_removed_ != 0) {
        line += "; " + std::to_string(files_removed_) + " removed as asked";
    }
    lines.push_back(std::move(line));
    return lines;
}

void SplitOutputs::discard() {
    for (Series &series : series_) {
        if (series.file) {
            series.file->discard();
            series.file.reset();
        }
    }
}

} // namespace recording
