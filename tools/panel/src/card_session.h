// The card the panel runs, one at a time: read through the recording core
// as corvane-acquire reads, every block handed to the views' tap and, while
// a recording is attached, to its outputs. A recording starts and stops
// while the card runs; the views never hold it up.
#pragma once

#include "sample_tap.h"
#include "views.h"

#include "acquisition.h"
#include "channel_setup.h"
#include "request.h"

#include <chrono>
#include <cstdint>
#include <functional>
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
};

struct RecordingStatus {
    bool active = false;
    std::string name;
    uint64_t samples = 0;
    // The stream's frame that is the recording's first.
    uint64_t first_frame = 0;
    // What became of the last recording, as the tool says it.
    std::vector<std::string> outcome;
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

    SessionStatus status() const;
    bool running() const;
    // Opening or running.
    bool started() const;
    bool recording() const;
    // Null before the first start.
    std::shared_ptr<const SampleTap> tap() const;
    StreamInfo stream() const;

    // The cards 0 to 9 that open now, the running one and those another
    // program reads included.
    std::vector<int32_t> cards_that_open() const;

  private:
    struct Recording;

    void run(recording::StreamRequest request, std::shared_ptr<SampleTap> tap);
    void record(const uint8_t *samples, uint32_t count, uint32_t block_samples);
    // With recording_mutex_ held; ended_by says what ended a recording
    // before its length.
    void settle_recording(bool complete, const std::string &ended_by);
    std::string duration_line(const std::string &ended_by) const;
    // All a recording says of itself but its card, start and end.
    void describe(Recording &recording, const RecordingRequest &request) const;
    std::string stop_reason() const;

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
    uint64_t frames_read_ = 0;
    // The running card's settings and when its start command completed,
    // for what each recording says of itself; with mutex_ held.
    recording::CardSettings settings_{};
    std::chrono::system_clock::time_point card_started_;
};

} // namespace panel
