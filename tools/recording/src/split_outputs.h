// A recording split into consecutive files: every output of the run goes
// into a new file every `frames_per_file` frames, named from its pattern
// with the file's start time and number. A full file is completed (final
// header, its own name) when the next frame comes, just before the next
// file is made, so at any moment at most one file of each output is
// incomplete, and file k+1's first frame follows file k's last. Each file describes itself, with its own start and its
// first frame's index in the run. Retention removes the oldest complete
// files of this run, and only files it finds as it left them: the same
// file, neither written nor replaced since.
#pragma once

#include "acquisition.h"
#include "description.h"
#include "file_io.h"
#include "name_pattern.h"
#include "output_file.h"
#include "request.h"
#include "writers.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace recording {

struct SplitSeries {
    OutputFormat format;
    NamePattern pattern;
};

struct Retention {
    // The newest complete files each output keeps.
    std::optional<uint64_t> keep_files;
    // The bytes kept free on each output's disk by removing its oldest
    // complete files, all but the newest.
    std::optional<uint64_t> keep_free_bytes;
};

// Why the outputs' patterns could give two files of a run one name, with
// files `spacing` seconds long in a run of run_seconds (empty until
// interrupted); empty when they cannot.
std::string repeated_split_names(const std::vector<SplitSeries> &series, double spacing,
                                 std::optional<double> run_seconds);

// What a run passes through its lines as files are completed and removed.
using SplitLog = std::function<void(const std::string &line)>;

class SplitOutputs {
  public:
    // The run's description outlives this; each file gets a copy of its own.
    SplitOutputs(std::vector<SplitSeries> series, const StreamShape &shape, uint64_t frames_per_file,
                 Retention retention, const RecordingDescription &run, SplitLog log);
    ~SplitOutputs();
    SplitOutputs(const SplitOutputs &) = delete;
    SplitOutputs &operator=(const SplitOutputs &) = delete;

    // repeated_split_names of these outputs and files.
    std::string repeated_names(std::optional<double> run_seconds) const;
    // Opens the first file of every output, before the card; an error
    // message, empty on success. The run's start is read at the first
    // samples.
    std::string open();
    // Blocks in order, as OutputFile::write takes them. An error message
    // ends the run: the files before stay complete, the failed one keeps
    // what it holds.
    std::string write(const uint8_t *samples, size_t count, size_t block_samples);
    // Completes (or, after a failure, keeps under its temporary name) the
    // open file of every output, as settle_outputs does, and returns the
    // summary's lines.
    std::vector<std::string> settle(AcquisitionResult &result, uint64_t samples_planned);
    // The run's losses so far, for the files completed from now on.
    void note_losses(uint64_t samples_lost, double first_loss_seconds) {
        losses_ = RunEnd{"complete", "", samples_lost, first_loss_seconds};
    }
    // Removes the open files, for a run that never started.
    void discard();

    uint64_t files_completed() const { return files_completed_; }
    uint64_t files_removed() const { return files_removed_; }
    // The path of the first output's newest complete file, empty before
    // the first is complete.
    std::string newest_file() const;

  private:
    struct Written {
        std::string path;
        std::optional<FileIdentity> identity;
        std::optional<FileStamp> stamp;
        OutputFormat format;
    };
    struct Series {
        SplitSeries request;
        std::unique_ptr<RecordingDescription> description;
        std::unique_ptr<OutputFile> file;
        // This run's complete files, oldest first.
        std::deque<Written> written;
    };

    std::string open_file(Series &series);
    std::string next_files();
    std::string complete(Series &series, std::unique_ptr<OutputFile> file,
                         std::unique_ptr<RecordingDescription> description);
    void retain(Series &series);
    void remove_oldest(Series &series, const std::string &why);
    void describe_start(RecordingDescription &description) const;

    std::vector<Series> series_;
    StreamShape shape_;
    uint64_t frames_per_file_;
    Retention retention_;
    const RecordingDescription &run_;
    SplitLog log_;
    // The frames written, and the number of the files now open.
    uint64_t frames_ = 0;
    uint64_t number_ = 1;
    uint64_t files_completed_ = 0;
    uint64_t files_removed_ = 0;
    // How a file completed during the run ends.
    RunEnd losses_{"complete", "", 0, 0};
    // A file failed: the run ends, and no other file begins.
    bool failed_ = false;
};

} // namespace recording
