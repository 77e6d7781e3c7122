// One output of an acquisition. A file is written under a fresh temporary
// name beside its target and takes the target's name only when it is
// complete; a stream (a device, a FIFO or pipe, standard output) is
// written directly. Whatever happens, what was written stays somewhere.
#pragma once

#include "file_io.h"
#include "request.h"
#include "writers.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

namespace recording {

class OutputFile {
  public:
    // planned_samples is empty for an acquisition until interrupted; the
    // description, if any, outlives the output.
    OutputFile(const OutputRequest &request, const StreamShape &shape, std::optional<uint64_t> planned_samples,
               const RecordingDescription *description = nullptr);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Each returns an error message, empty on success.
    // Looks at the target before anything is written to it.
    std::string inspect();
    // Creates the temporary file or opens the stream, and writes the header.
    std::string open();
    // Blocks of block_samples, the last one perhaps shorter. After a failed
    // write the output holds the whole blocks before the failure and takes
    // no more.
    std::string write(const uint8_t *samples, size_t count, size_t block_samples);
    // Completes the header for what it holds and gives the file its name.
    std::string complete();
    // Completes the header for what it holds; the file keeps its
    // temporary name and the target is not touched.
    std::string keep();
    // Removes the temporary file; for an output that holds nothing.
    void discard();

    const std::string &path() const { return request_.path; }
    // path(), or the free name beside it that complete() gave the file.
    const std::string &completed_path() const { return completed_path_; }
    OutputFormat format() const { return request_.format; }
    const PathFacts &facts() const { return facts_; }
    bool direct() const { return direct_; }
    bool on_standard_output() const { return facts_.descriptor == 1; }
    // Empty for a stream.
    const std::string &temporary_path() const { return temporary_path_; }
    bool failed() const { return failed_; }
    // Failed because it took nothing once interrupts ended the waits.
    bool given_up() const { return failed_ && file_.gave_up(); }
    // Its reader went away after an interrupt (Ctrl-C on `... | cat` ends
    // both): the end of the stream, not a failure of the run.
    bool reader_left() const { return failed_ && reader_left_; }
    uint64_t samples_held() const { return samples_held_; }
    // Set when a header written up front announces another count than the
    // output holds.
    const std::string &header_note() const { return header_note_; }
    // Set when the file took another name than path().
    const std::string &name_note() const { return name_note_; }

    // How often a file's header is brought up to date and what it holds
    // flushed to disk while it grows, standard output that is a file too:
    // what a crash may lose.
    static constexpr std::chrono::seconds checkpoint_interval{1};

  private:
    // A file of its own, or standard output that is a file: what reaches
    // the disk, and can be flushed there.
    bool on_disk() const { return !direct_ || file_.regular(); }
    // `keeping` a file under its temporary name gives a raw file its
    // description there.
    std::string finish(bool keeping = false);
    // On a full disk, cuts whole frames off the end to make room for what
    // `describe` writes, more each time it does not fit; false when it never
    // does, the file then cut back to the frames it holds.
    bool describe_in_freed_room(const std::function<bool()> &describe);
    static constexpr uint64_t most_room_freed = uint64_t{1} << 20;
    struct HeldEnd {
        uint64_t bytes;
        uint64_t samples;
    };
    // Where the output would end with at least `room` bytes of its samples
    // cut off; none when a text file has no line end that far back.
    std::optional<HeldEnd> end_before(uint64_t room) const;
    void remember_line_end();
    // A raw file's description, beside it as NAME.json: made under a
    // temporary name and given its own once whole.
    std::string describe_raw_file(const std::string &raw_path) const;
    void follow_moves();
    std::string checkpoint();
    // `renamed` starts as the target and ends as the name taken.
    std::string rename_to_a_free_name(std::string &renamed);
    std::string failure(const std::string &doing, const std::string &reason) const;

    OutputRequest request_;
    StreamShape shape_;
    std::optional<uint64_t> planned_samples_;
    const RecordingDescription *description_;
    PathFacts facts_;
    bool direct_ = false;
    // Where the temporary file is now; empty once it is renamed, removed,
    // or found removed by someone else.
    std::string temporary_path_;
    // Set when temporary_path_ is not where the file was created.
    bool moved_ = false;
    File file_;
    std::unique_ptr<std::streambuf> buffer_;
    std::ostream stream_{nullptr};
    std::unique_ptr<SampleWriter> writer_;
    bool failed_ = false;
    bool reader_left_ = false;
    uint64_t samples_held_ = 0;
    // Where the last whole block ends, for cutting off a failed one.
    uint64_t held_bytes_ = 0;
    // A text file's recent block ends, as far back as a full disk may need
    // to cut it.
    std::deque<HeldEnd> line_ends_;
    std::string header_note_;
    std::string completed_path_;
    std::string name_note_;
    std::chrono::steady_clock::time_point checkpoint_due_;
};

} // namespace recording
