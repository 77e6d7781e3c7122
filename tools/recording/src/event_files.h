// What a run does with the events it captures: each one a file of its own,
// named from a pattern by its first frame's time and its number and
// described like any recording (with the event's frames and trigger), and
// a line in the event log as soon as it is captured, flushed at once, so
// that a run cut short still has every line of the events before.
#pragma once

#include "description.h"
#include "event_capture.h"
#include "name_pattern.h"
#include "request.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace recording {

// An event as the log and the panel tell it.
struct EventRecord {
    // From 1 in the run.
    uint64_t number = 0;
    std::chrono::system_clock::time_point trigger_time;
    // Its samples are not kept.
    CapturedEvent event;
    // The trigger channel's name and unit, and the peak in that unit.
    std::string channel_name;
    std::string unit;
    double peak_value = 0;
    // Where its file went, empty without --events.
    std::string file;
};

// Events go to files by a pattern whose name ends in .wav, .csv or .raw,
// and to a log whose name ends in .csv or .jsonl (JSON lines). A log that
// exists is added to, so that runs one after another share it.
struct EventOutputRequest {
    std::string file_pattern;
    std::string log;
    bool empty() const { return file_pattern.empty() && log.empty(); }
};

// The format an event file or log takes from its name's ending; nullopt
// for another.
std::optional<OutputFormat> event_file_format(const std::string &name);

// Why the request cannot work, empty when it can: a pattern the name
// pattern refuses, one that could give two events one name, a name of
// another ending. Nothing is looked at on disk.
std::string event_output_problem(const EventOutputRequest &request);

struct SplitSeries;

// Why an event file or the log could take the name of another output of
// the run, and one would replace the other: a file output, or a file that
// a split output's pattern gives (`split` holds the outputs' patterns then,
// and `outputs` is not looked at). Empty when none can.
std::string event_output_clash(const EventOutputRequest &request, const std::vector<OutputRequest> &outputs,
                               const std::vector<SplitSeries> &split);

class EventRecorder {
  public:
    // The run's description lives as long as the recorder; its start is
    // read as events come. on_event sees each event once it is recorded.
    EventRecorder(const CaptureSettings &settings, const EventOutputRequest &request, const RecordingDescription &run,
                  std::function<void(const EventRecord &)> on_event = {});
    ~EventRecorder();
    EventRecorder(const EventRecorder &) = delete;
    EventRecorder &operator=(const EventRecorder &) = delete;

    // Before the card starts: a pattern that could repeat a name or whose
    // folder is not there, a log that cannot be opened. The error message,
    // empty when all is ready.
    std::string prepare();
    // The stream's next samples, as the block sink has them. An event whose
    // file or line cannot be written ends the capture with the message;
    // later samples are not looked at.
    std::string add(const uint8_t *samples, uint32_t count);
    // The end of the run: events still open are recorded with what there
    // is, marked incomplete.
    std::string finish();

    // The run's losses so far, for the event files written from now on.
    void note_losses(uint64_t samples_lost, double first_loss_seconds) {
        samples_lost_ = samples_lost;
        first_loss_seconds_ = first_loss_seconds;
    }

    uint64_t captured() const { return captured_; }
    uint64_t incomplete() const { return incomplete_; }
    // For the summary.
    std::vector<std::string> summary_lines() const;

  private:
    void record(const CapturedEvent &event);
    std::string write_file(const CapturedEvent &event, uint64_t number, std::string &file);
    std::string write_log_line(const EventRecord &record);

    CaptureSettings settings_;
    EventOutputRequest request_;
    const RecordingDescription &run_;
    std::function<void(const EventRecord &)> on_event_;
    std::optional<NamePattern> pattern_;
    OutputFormat file_format_ = OutputFormat::wav;
    bool log_as_csv_ = false;
    std::FILE *log_ = nullptr;
    EventCapture capture_;
    uint64_t captured_ = 0;
    uint64_t incomplete_ = 0;
    uint64_t samples_lost_ = 0;
    double first_loss_seconds_ = 0;
    std::string error_;
};

} // namespace recording
