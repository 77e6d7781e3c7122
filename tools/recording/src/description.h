// What a recording is, for the recording itself to carry: where and when it
// was made, by what, from which card and with which sensors, and at the end
// how it ended. One JSON document (its schema is in docs/recording-description.md)
// in every output, and the fields a WAV file's broadcast extension chunk has.
#pragma once

#include "acquisition.h"
#include "channel_setup.h"
#include "event_request.h"
#include "loaded_library.h"

#include <chrono>
#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace recording {

constexpr int description_version = 1;

struct RunEnd {
    // "complete", "interrupted" or "failed"
    std::string outcome;
    // Empty when complete: the interrupt or the first failure.
    std::string why;
    uint64_t samples_lost = 0;
    double first_loss_seconds = 0;
};

// What one event's file holds, for its description.
struct EventFacts {
    // From 1 in the run.
    uint64_t number = 0;
    // Frame indices in the run, from 0 at its first frame.
    uint64_t first_frame = 0;
    uint64_t trigger_frame = 0;
    uint64_t frames = 0;
    Trigger trigger;
    int16_t peak = 0;
    uint64_t peak_frame = 0;
    uint64_t joined_triggers = 0;
    bool complete = true;
};

struct RecordingDescription {
    std::string tool;
    std::string tool_version;
    // How the recording was asked for: the command line, or what the panel
    // was told.
    std::vector<std::string> request;
    CardSettings card{};
    uint32_t frame_rate = 0;
    uint32_t channels = 1;
    LibraryIdentity library;
    std::string computer;
    std::optional<ChannelSetupDocument> setup;
    // A CSV file's values stay counts with a setup.
    bool csv_in_counts = false;
    // When the card's start command completed, by this computer's clock.
    std::optional<std::chrono::system_clock::time_point> started;
    // Set once the run has ended, before the outputs are completed.
    std::optional<RunEnd> end;
    // For one of the files a run is split into: its number in the run (from
    // 1) and the index in the run of its first frame; `started` is then the
    // file's own start, that many frames after run_started.
    std::optional<uint64_t> file_number;
    uint64_t first_frame = 0;
    std::optional<std::chrono::system_clock::time_point> run_started;
    // An event's file: `started` is then its first frame's time.
    std::optional<EventFacts> event;
};

// What a recording by `tool` says of itself from the start: the tool and
// this build's version, how it was asked for, the stream's shape, the
// library loaded, this computer and the setup.
RecordingDescription describe_recording(const std::string &tool, std::vector<std::string> request, uint32_t frame_rate,
                                        uint32_t channels, std::optional<ChannelSetupDocument> setup);

// The description, with the frames this output holds once the run has
// ended. One line, no newline.
std::string description_json(const RecordingDescription &description, std::optional<uint64_t> frames_written);

// The calendar fields of the time's whole second in UTC.
std::tm utc_fields(std::chrono::system_clock::time_point time);

// How long `frames` last at `rate` frames a second, exact to the clock's
// tick however long the run.
std::chrono::system_clock::duration frames_duration(uint64_t frames, uint32_t rate);

// When the run's frame `frame` (from 0) was made, by the description's start
// (now when it has none yet) and frame rate.
std::chrono::system_clock::time_point frame_time(const RecordingDescription &description, uint64_t frame);

// "2027-01-02T10:47:49.123456Z"
std::string utc_text(std::chrono::system_clock::time_point time);

// A WAV file's "bext" chunk, its tag and size included: the origination
// date and time in UTC, the time reference in frames since that midnight,
// and a description of the card and the tool.
std::vector<char> broadcast_extension_chunk(const RecordingDescription &description);

// The outcome of a run as the description tells it.
RunEnd run_end(const AcquisitionResult &result, bool until_interrupted);

std::string computer_name();

} // namespace recording
