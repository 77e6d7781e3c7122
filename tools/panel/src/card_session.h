// The card the panel runs, one at a time: read through the recording core
// as corvane-acquire reads, every block handed to the views' tap and, while
// a recording is attached, to its outputs. A recording starts and stops
// while the card runs; the views never hold it up.
#pragma once

#include "sample_tap.h"
#include "views.h"

#include "acquisition.h"
#include "channel_setup.h"
#include "event_files.h"
#include "request.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace panel {

inline constexpr uint32_t most_stream_channels = 16;

struct RecordingRequest {
    recording::OutputFormat format = recording::OutputFormat::wav;
    std::string name;
    // 0: until stopped.
    double seconds = 0;
    // 0: one file; else a new file this often, the name a pattern.
    double split_seconds = 0;
    // The newest files of a split recording kept; 0: all.
    uint32_t keep = 0;
};

// Each event on the trigger into a file of its own, named by a pattern.
struct CaptureRequest {
    recording::OutputFormat format = recording::OutputFormat::wav;
    std::string name;
    uint32_t channel = 0;
    // "rising", "falling", "both" or "rms".
    std::string trigger = "rising";
    // In the channel's unit, counts without a setup.
    double level = 0;
    double rms_seconds = 0.1;
    double pre_seconds = 0.5;
    double post_seconds = 1;
    double holdoff_seconds = 1;
    // A plain name in the folder ending in .csv or .jsonl, a line an event
    // added to it; empty for none.
    std::string log;
};

struct ListedEvent {
    // From 1 in each capture.
    uint64_t number = 0;
    // The trigger's time, in UTC.
    std::string time;
    // In the capture, from 0 at its first frame.
    uint64_t trigger_frame = 0;
    uint64_t first_frame = 0;
    uint64_t frames = 0;
    uint32_t channel = 0;
    // The largest magnitude in the trigger channel, in counts.
    int32_t peak = 0;
    // Its name in the folder.
    std::string file;
    // Fewer frames than asked: the capture began or ended within it.
    bool complete = true;
};

// The latest events a status lists.
inline constexpr size_t most_listed_events = 100;

struct CaptureStatus {
    bool active = false;
    std::string name;
    // The event log's name in the folder, empty without one.
    std::string log;
    // The stream's frame that is the capture's first.
    uint64_t first_frame = 0;
    uint64_t events = 0;
    // The latest events, oldest first.
    std::vector<ListedEvent> listed;
    // What became of the last capture.
    std::vector<std::string> outcome;
};

struct RecordingStatus {
    bool active = false;
    std::string name;
    uint64_t samples = 0;
    // The stream's frame that is the recording's first.
    uint64_t first_frame = 0;
    // What became of the last recording, as the tool says it.
    std::vector<std::string> outcome;
    // The last recording's file by its name in the folder, once complete;
    // of one split into files, the newest complete file.
    std::string file;
    // Of a recording split into files: the files completed so far, and the
    // latest line of what became of them.
    uint64_t files_done = 0;
    std::string latest;
};

struct SessionStatus {
    // Started, its card not yet open; running once it is.
    bool opening = false;
    bool running = false;
    recording::StreamRequest card;
    std::chrono::steady_clock::time_point started;
    // Why the last run ended or did not start, if not by a stop.
    std::vector<std::string> problems;
    RecordingStatus recording;
    CaptureStatus capture;
    // What the channels' counts mean, as the panel was started with.
    std::optional<recording::ChannelSetupDocument> setup;
};

class CardSession {
  public:
    // changed is called, on any of the session's threads, whenever the
    // status changes.
    CardSession(std::string folder, std::function<void()> changed);
    ~CardSession();
    CardSession(const CardSession &) = delete;
    CardSession &operator=(const CardSession &) = delete;

    // Each returns the reason it did nothing, empty when it did.
    std::string start(const recording::StreamRequest &request);
    // The channel setup every later start and recording goes by; a start
    // of fewer channels than it describes is refused.
    void use_channel_setup(std::optional<recording::ChannelSetupDocument> setup);
    // The same while the card may run: the reason it is refused during a
    // recording, which one setup describes, and empty when it is taken.
    // Throws recording::SetupError when it does not fit the running card.
    std::string change_channel_setup(std::optional<recording::ChannelSetupDocument> setup);
    // Asks the card to stop; it does after its current read, completing a
    // recording in progress, whose outcome says it ended by `why`.
    void stop(const std::string &why = "Stop");
    // Waits until the card is stopped and closed.
    void wait();
    std::string start_recording(const RecordingRequest &request);
    void stop_recording();
    // Arms the trigger: each event from here on goes into a file of its
    // own, with its frames from before the trigger.
    std::string start_capture(const CaptureRequest &request);
    // Disarms it, completing an event still open with what it holds.
    void stop_capture();

    SessionStatus status() const;
    bool running() const;
    // Opening or running.
    bool started() const;
    bool recording() const;
    // Recording or armed: writing files that a browser need not watch.
    bool writing() const;
    // Null before the first start.
    std::shared_ptr<const SampleTap> tap() const;
    StreamInfo stream() const;

    // The file this session completed under `name` in its folder, empty
    // for any other name.
    std::string written_file(const std::string &name) const;

    // The cards 0 to 9 that open now, the running one and those another
    // program reads included.
    std::vector<int32_t> cards_that_open() const;

  private:
    struct Recording;
    struct Capture;

    void run(recording::StreamRequest request, std::shared_ptr<SampleTap> tap);
    void record(const uint8_t *samples, uint32_t count, uint32_t block_samples);
    // With recording_mutex_ held; ended_by says what ended a recording
    // before its length.
    void settle_recording(bool complete, const std::string &ended_by);
    std::string duration_line(const std::string &ended_by) const;
    // With recording_mutex_ held.
    void settle_capture(const std::string &ended_by);
    // What each event's file says of how the capture was asked for.
    void describe_capture(Capture &capture, const CaptureRequest &request, const StreamInfo &shape) const;
    // On the taker thread, with recording_mutex_ held.
    void list_event(const recording::EventRecord &record);
    // All a recording says of itself but its card, start and end.
    void describe(Recording &recording, const RecordingRequest &request) const;
    std::string stop_reason() const;
    // What a split recording says as each file is completed or removed,
    // with recording_mutex_ held.
    void split_line(const std::string &line);
    // The name in the folder of a file completed at path, which the page
    // may then download; with mutex_ held.
    std::string note_written(const std::string &path);

    std::string folder_;
    std::function<void()> changed_;
    mutable std::mutex mutex_;
    SessionStatus status_;
    std::shared_ptr<SampleTap> tap_;
    bool stop_requested_ = false;
    std::string stop_reason_;
    std::thread thread_;
    mutable std::mutex recording_mutex_;
    std::unique_ptr<Recording> recording_;
    std::unique_ptr<Capture> capture_;
    uint64_t frames_read_ = 0;
    // The running card's settings and when its start command completed,
    // for what each recording says of itself; with mutex_ held.
    recording::CardSettings settings_{};
    std::chrono::system_clock::time_point card_started_;
    // The files completed, by their names in the folder; with mutex_ held.
    std::map<std::string, std::string> written_;
};

} // namespace panel
