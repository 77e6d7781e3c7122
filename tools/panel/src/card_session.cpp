#include "card_session.h"

#include "recording_name.h"
#include "request_checks.h"

#include "acquisition.h"
#include "card_lock.h"
#include "event_files.h"
#include "event_request.h"
#include "name_pattern.h"
#include "description.h"
#include "output_set.h"
#include "split_outputs.h"

#include <corvane.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace panel {

namespace {

// Reads of this much card time at most, so that what the card sends is on
// the screen well within 200 ms at any rate.
constexpr double read_seconds = 0.02;
constexpr double ring_seconds = 4;
constexpr size_t most_tap_samples = size_t{24} << 20;

uint32_t read_block_samples(const recording::StreamRequest &request) {
    const auto frames = static_cast<uint32_t>(std::max(1.0, std::floor(read_seconds * request.rate)));
    return std::min(
        frames * request.channels,
        recording::block_samples_for(request.channels, recording::card_rate(request.rate, request.channels)));
}

} // namespace

struct CardSession::Recording {
    std::string name;
    // Before the outputs, which read it until they are settled.
    recording::RecordingDescription description;
    // One file, or files one after another.
    recording::Outputs outputs;
    std::unique_ptr<recording::SplitOutputs> split;
    StreamInfo stream;
    // Samples, 0 until stopped.
    uint64_t planned = 0;
    uint64_t written = 0;
    uint64_t first_frame = 0;
    std::vector<std::string> errors;
};

struct CardSession::Capture {
    // The name pattern as asked, in the folder.
    std::string name;
    // The stream's frame that is the capture's first: its frames count
    // from there.
    uint64_t first_frame = 0;
    // Before the recorder, which reads it until it is settled.
    recording::RecordingDescription run;
    std::optional<recording::EventRecorder> events;
};

CardSession::CardSession(std::string folder, std::function<void()> changed)
    : folder_(std::move(folder)), changed_(std::move(changed)) {}

CardSession::~CardSession() {
    stop();
    wait();
}

std::string CardSession::start(const recording::StreamRequest &request) {
    if (request.card < 0 || request.card > 9) {
        return "cards are numbered 0 to 9";
    }
    if (request.channels < 1 || request.channels > most_stream_channels) {
        return "a stream has 1 to " + std::to_string(most_stream_channels) + " channels";
    }
    if (request.rate < 1000) {
        return "the views need a rate of at least 1,000 samples per second";
    }
    // The card makes the samples of all channels at once.
    if (int64_t{request.rate} * request.channels > 1000000) {
        return "the card makes at most 1,000,000 samples per second in all channels";
    }
    recording::StreamRequest normalised = request;
    normalised.rate = static_cast<int32_t>(recording::frame_rate(request.rate, request.channels));
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_.setup) {
        try {
            recording::check_setup_fits(*status_.setup, request.channels);
        } catch (const recording::SetupError &error) {
            return std::string("the channel setup does not fit: ") + error.what();
        }
    }
    if (status_.running || status_.opening) {
        const recording::StreamRequest &card = status_.card;
        // Asked again for what it does already, as a second page may.
        if (card.card == normalised.card && card.mode == normalised.mode && card.rate == normalised.rate &&
            card.option == normalised.option && card.channels == normalised.channels) {
            return {};
        }
        return "card " + std::to_string(card.card) + " is running otherwise: stop it first";
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    // The views look back 10 s at most, and the trigger before it.
    const double samples = tap_seconds_needed() * normalised.rate * normalised.channels;
    // Whole frames, so that the oldest sample held is always a frame's first.
    const auto frames = static_cast<size_t>(std::min<double>(samples, most_tap_samples) / normalised.channels);
    tap_ = std::make_shared<SampleTap>(frames * normalised.channels);
    status_.opening = true;
    status_.card = normalised;
    status_.problems.clear();
    stop_requested_ = false;
    stop_reason_.clear();
    frames_read_ = 0;
    thread_ = std::thread(&CardSession::run, this, normalised, tap_);
    return {};
}

void CardSession::run(recording::StreamRequest request, std::shared_ptr<SampleTap> tap) {
    changed_();
    const uint32_t block_samples = read_block_samples(request);
    const int32_t card_rate = recording::card_rate(request.rate, request.channels);
    const recording::CardSettings settings{request.card, request.mode, card_rate, request.option};
    const recording::ReadPlan plan{std::numeric_limits<uint64_t>::max(), block_samples,
                                   recording::ring_blocks_for(ring_seconds, card_rate, block_samples),
                                   recording::simulated_card_holds, [this, settings] {
                                       std::lock_guard<std::mutex> lock(mutex_);
                                       settings_ = settings;
                                       card_started_ = std::chrono::system_clock::now();
                                   }};
    const auto sink = [&](const uint8_t *samples, uint32_t count) {
        tap->add(samples, count);
        record(samples, count, block_samples);
        return std::string();
    };
    const auto stop_requested = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_requested_;
    };
    // Running from the first samples on, which come once the card opened
    // and started.
    const auto progress = [&](uint64_t, double elapsed, double) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!status_.opening) {
                return;
            }
            status_.opening = false;
            status_.running = true;
            status_.started =
                std::chrono::steady_clock::now() -
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(elapsed));
        }
        changed_();
    };
    recording::AcquisitionResult result = recording::acquire_samples(
        settings, plan, [](const uint8_t *, uint32_t) {}, sink, progress, stop_requested);
    {
        // Both at once, so that no recording starts between its settling
        // and the end of the run.
        std::lock_guard<std::mutex> recording_lock(recording_mutex_);
        const bool stopped = result.interrupted && result.status == recording::ExitCode::success;
        settle_recording(stopped, stopped ? stop_reason() : "the card's failure");
        settle_capture(stopped ? stop_reason() : "the card's failure");
        std::lock_guard<std::mutex> lock(mutex_);
        status_.opening = false;
        status_.running = false;
        status_.problems = result.messages;
    }
    changed_();
}

void CardSession::record(const uint8_t *samples, uint32_t count, uint32_t block_samples) {
    const uint32_t channels = stream().channels;
    std::lock_guard<std::mutex> lock(recording_mutex_);
    frames_read_ += count / channels;
    if (capture_) {
        if (!capture_->run.started) {
            std::lock_guard<std::mutex> status_lock(mutex_);
            capture_->run.card = settings_;
            capture_->run.started =
                card_started_ + recording::frames_duration(capture_->first_frame, capture_->run.frame_rate);
        }
        if (!capture_->events->add(samples, count).empty()) {
            settle_capture("a failed write");
            changed_();
        }
    }
    if (!recording_) {
        return;
    }
    Recording &recording = *recording_;
    if (!recording.description.started) {
        // The card has started by its first block, perhaps after the
        // recording was asked for; the recording starts at its first frame.
        std::lock_guard<std::mutex> status_lock(mutex_);
        recording.description.card = settings_;
        recording.description.started =
            card_started_ + recording::frames_duration(recording.first_frame, recording.stream.rate);
    }
    if (recording.planned != 0) {
        count = static_cast<uint32_t>(std::min<uint64_t>(count, recording.planned - recording.written));
    }
    for (auto &output : recording.outputs) {
        std::string error = output->write(samples, count, block_samples);
        if (!error.empty()) {
            recording.errors.push_back(std::move(error));
        }
    }
    if (recording.split) {
        std::string error = recording.split->write(samples, count, block_samples);
        if (!error.empty()) {
            recording.errors.push_back(std::move(error));
        }
    }
    recording.written += count;
    if (!recording.errors.empty() || recording.written == recording.planned) {
        settle_recording(recording.errors.empty(), "a failed write");
        changed_();
    }
}

namespace {

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

} // namespace

std::string CardSession::duration_line(const std::string &ended_by) const {
    const Recording &recording = *recording_;
    const double samples_a_second = static_cast<double>(recording.stream.rate) * recording.stream.channels;
    const std::string recorded = seconds_text(static_cast<double>(recording.written) / samples_a_second);
    if (recording.planned == 0) {
        return recorded + " recorded, until " + ended_by;
    }
    if (recording.written == recording.planned) {
        return recorded + " recorded, as asked";
    }
    return "stopped early: " + recorded + " recorded of the " +
           seconds_text(static_cast<double>(recording.planned) / samples_a_second) + " asked, by " + ended_by;
}

void CardSession::settle_recording(bool complete, const std::string &ended_by) {
    if (!recording_) {
        return;
    }
    const std::string duration = duration_line(ended_by);
    // Ended early by a stop, as the tool's interrupted acquisitions are, a
    // recording is complete with what it holds; after a failure it is kept
    // as partial.
    recording::AcquisitionResult result;
    result.samples_read = recording_->written;
    result.interrupted = complete;
    const bool whole = recording_->written == recording_->planned || recording_->planned == 0;
    recording_->description.end = recording::RunEnd{!complete ? "failed"
                                                    : whole   ? "complete"
                                                              : "interrupted",
                                                    whole && complete ? "" : ended_by, 0, 0};
    const uint64_t planned = recording_->written + (complete ? 0 : 1);
    std::vector<std::string> outcome = recording_->split
                                           ? recording_->split->settle(result, planned)
                                           : recording::settle_outputs(recording_->outputs, result, planned);
    for (std::string &error : recording_->errors) {
        outcome.push_back(std::move(error));
    }
    for (std::string &message : result.messages) {
        outcome.push_back(std::move(message));
    }
    outcome.push_back(recording_->written == 0 ? "nothing recorded" : duration);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recording_->split) {
        status_.recording.file.clear();
    }
    for (const auto &output : recording_->outputs) {
        if (complete && !output->failed() && output->samples_held() > 0) {
            status_.recording.file = note_written(output->completed_path());
        }
    }
    recording_.reset();
    status_.recording.active = false;
    status_.recording.outcome = std::move(outcome);
}

std::string CardSession::note_written(const std::string &path) {
    std::string name = std::filesystem::u8path(path)
                           .lexically_relative(std::filesystem::u8path(folder_))
                           .lexically_normal()
                           .generic_u8string();
    written_[name] = path;
    return name;
}

std::string CardSession::written_file(const std::string &name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = written_.find(name);
    return found == written_.end() ? std::string() : found->second;
}

void CardSession::stop(const std::string &why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stop_requested_) {
        stop_reason_ = why;
    }
    stop_requested_ = true;
}

std::string CardSession::stop_reason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_reason_;
}

void CardSession::wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string CardSession::start_recording(const RecordingRequest &request) {
    std::string why;
    const std::string name = with_format_extension(request.name, request.format, why);
    if (!why.empty()) {
        return why;
    }
    if (!(request.seconds >= 0 && request.seconds <= 86400)) {
        return "a recording lasts 0 (until stopped) to 86,400 seconds";
    }
    if (!(request.split_seconds >= 0 && request.split_seconds <= 86400)) {
        return "a recording is split every 0 (never) to 86,400 seconds";
    }
    const bool split = request.split_seconds > 0;
    if (request.keep > 0 && !split) {
        return "keeping the newest files is for a recording split into files: give the seconds each file lasts";
    }
    std::optional<recording::NamePattern> pattern;
    std::string path;
    if (split) {
        try {
            pattern.emplace(folder_, name);
        } catch (const recording::NamePatternError &error) {
            return error.what();
        }
    } else {
        path = recording_path(folder_, name, why);
        if (path.empty()) {
            return why;
        }
    }
    const StreamInfo shape = stream();
    std::lock_guard<std::mutex> lock(recording_mutex_);
    // Attached while the card opens, it records from the first samples on.
    if (!started()) {
        return "start the card first";
    }
    if (recording_) {
        return "a recording is in progress: stop it first";
    }
    const auto frames = static_cast<uint64_t>(std::llround(request.seconds * shape.rate));
    const auto frames_per_file = static_cast<uint64_t>(std::llround(request.split_seconds * shape.rate));
    for (const auto &[seconds, length, what] : {std::make_tuple(request.seconds, frames, "a recording"),
                                                std::make_tuple(request.split_seconds, frames_per_file, "a file")}) {
        if (seconds > 0 && length == 0) {
            return std::string(what) + " of " + std::to_string(seconds) + " s is shorter than one frame at " +
                   std::to_string(shape.rate) + " frames per second: give at least " + seconds_text(1.0 / shape.rate) +
                   ", or 0";
        }
    }
    auto recording = std::make_unique<Recording>();
    recording->name = name;
    recording->stream = shape;
    recording->planned = frames * shape.channels;
    const auto planned = recording->planned == 0 ? std::nullopt : std::optional<uint64_t>(recording->planned);
    describe(*recording, request);
    std::string problem;
    if (split) {
        {
            // The first file is named before the first block, from when it
            // will begin: now, if the card has not started yet.
            std::lock_guard<std::mutex> status_lock(mutex_);
            if (status_.running) {
                recording->description.card = settings_;
                recording->description.started = card_started_ + recording::frames_duration(frames_read_, shape.rate);
            }
        }
        recording->split = std::make_unique<recording::SplitOutputs>(
            std::vector<recording::SplitSeries>{{request.format, *pattern}},
            recording::StreamShape{shape.rate, shape.channels}, frames_per_file,
            recording::Retention{request.keep > 0 ? std::optional<uint64_t>(request.keep) : std::nullopt, std::nullopt},
            recording->description, [this](const std::string &line) { split_line(line); });
        problem = recording->split->repeated_names(request.seconds > 0 ? std::optional<double>(request.seconds)
                                                                       : std::nullopt);
        if (problem.empty()) {
            problem = recording->split->open();
        }
        if (!problem.empty()) {
            recording->split->discard();
            return problem;
        }
    } else {
        problem = recording::prepare_outputs({{request.format, path, false}}, {shape.rate, shape.channels}, planned,
                                             recording->outputs, &recording->description);
        if (!problem.empty()) {
            recording::discard_all(recording->outputs);
            return problem;
        }
    }
    recording->first_frame = frames_read_;
    {
        std::lock_guard<std::mutex> status_lock(mutex_);
        status_.recording = {true, name, 0, frames_read_, {}, {}, 0, {}};
    }
    recording_ = std::move(recording);
    return {};
}

void CardSession::split_line(const std::string &line) {
    const std::string newest = recording_->split->newest_file();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.recording.files_done += line.rfind("wrote", 0) == 0 ? 1 : 0;
        status_.recording.latest = line;
        status_.recording.file = newest.empty() ? std::string() : note_written(newest);
    }
    changed_();
}

namespace {

// What a span of the page's says, checked in the page's words before the
// core checks it in the recorder's.
std::string span_problem(double seconds, const char *what, bool zero_allowed) {
    if ((seconds > 0 || (zero_allowed && seconds == 0)) && seconds <= 3600) {
        return {};
    }
    return std::string(what) + " is " + (zero_allowed ? "0" : "above 0") + " to 3,600 seconds, not " +
           std::to_string(seconds);
}

// An event's frames before and after its trigger, for every channel, twice
// over (the history and the event handed on): at most 64 MiB each.
constexpr uint64_t most_event_samples = uint64_t{32} << 20;

bool ends_in(const std::string &name, const std::string &ending) {
    if (name.size() < ending.size()) {
        return false;
    }
    std::string end = name.substr(name.size() - ending.size());
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
    return end == ending;
}

// A folder's name as the literal start of a name pattern.
std::string pattern_literal(const std::string &text) {
    std::string literal;
    for (const char c : text) {
        literal += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return literal;
}

} // namespace

std::string CardSession::start_capture(const CaptureRequest &request) {
    std::string why;
    const std::string name = with_format_extension(request.name, request.format, why);
    if (!why.empty()) {
        return why;
    }
    if (name.empty()) {
        return "events need a name pattern for their files, such as event-%Y%m%d-%H%M%S-%n.wav";
    }
    try {
        // Events may come a frame apart: only a number tells them apart.
        why = recording::NamePattern(folder_, name).repeated_names(std::nullopt, std::nullopt);
    } catch (const recording::NamePatternError &error) {
        why = error.what();
    }
    const bool rms = request.trigger == "rms";
    std::string log_problem = request.log.empty() ? std::string() : plain_name_problem(request.log);
    if (!request.log.empty() && log_problem.empty() && !ends_in(request.log, ".csv") &&
        !ends_in(request.log, ".jsonl")) {
        log_problem = "an event log's name ends in .csv or .jsonl, not '" + excerpt(request.log) + "'";
    }
    for (const std::string &problem :
         {why, log_problem, span_problem(request.pre_seconds, "the time before the trigger", true),
          span_problem(request.post_seconds, "the time after the trigger", false),
          span_problem(request.holdoff_seconds, "the hold-off", true),
          rms ? span_problem(request.rms_seconds, "the RMS window", false) : std::string()}) {
        if (!problem.empty()) {
            return problem;
        }
    }
    recording::TriggerRequest trigger;
    trigger.given = "the trigger";
    trigger.kind = rms ? recording::Trigger::Kind::rms : recording::Trigger::Kind::level;
    trigger.channel = std::to_string(request.channel + 1);
    trigger.level = request.level;
    trigger.window_seconds = request.rms_seconds;
    if (request.trigger == "rising" || request.trigger == "falling" || request.trigger == "both") {
        trigger.edge = request.trigger == "rising"    ? recording::Edge::rising
                       : request.trigger == "falling" ? recording::Edge::falling
                                                      : recording::Edge::both;
    } else if (!rms) {
        return "a trigger is rising, falling, both or rms, not '" + excerpt(request.trigger) + "'";
    }
    const StreamInfo shape = stream();
    auto capture = std::make_unique<Capture>();
    capture->name = name;
    describe_capture(*capture, request, shape);
    const double most_seconds = static_cast<double>(most_event_samples) / shape.channels / shape.rate;
    if (request.pre_seconds + request.post_seconds > most_seconds) {
        return "an event of " + seconds_text(request.pre_seconds) + " before and " +
               seconds_text(request.post_seconds) + " after its trigger is longer than the panel keeps: at most " +
               seconds_text(most_seconds) + " at this rate";
    }
    recording::CaptureSettings settings;
    try {
        settings =
            recording::resolve_capture({{trigger}, request.pre_seconds, request.post_seconds, request.holdoff_seconds},
                                       shape.rate, shape.channels, capture->run.setup, most_seconds);
    } catch (const recording::CaptureError &error) {
        return error.what();
    }
    std::lock_guard<std::mutex> lock(recording_mutex_);
    if (!started()) {
        return "start the card first";
    }
    if (capture_) {
        return "events are being captured: disarm first";
    }
    const std::string folder = (std::filesystem::u8path(folder_) / "").u8string();
    const recording::EventOutputRequest outputs{pattern_literal(folder) + name,
                                                request.log.empty() ? std::string() : folder + request.log};
    try {
        capture->events.emplace(settings, outputs, capture->run,
                                [this](const recording::EventRecord &record) { list_event(record); });
    } catch (const std::bad_alloc &) {
        return "there is no memory for an event of " + seconds_text(request.pre_seconds + request.post_seconds);
    }
    if (std::string problem = capture->events->prepare(); !problem.empty()) {
        return problem;
    }
    capture->first_frame = frames_read_;
    {
        std::lock_guard<std::mutex> status_lock(mutex_);
        status_.capture = {true, name, request.log.empty() ? std::string() : note_written(outputs.log), frames_read_, 0,
                           {},   {}};
    }
    capture_ = std::move(capture);
    return {};
}

void CardSession::describe_capture(Capture &capture, const CaptureRequest &request, const StreamInfo &shape) const {
    std::optional<recording::ChannelSetupDocument> setup;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setup = status_.setup;
    }
    const recording::ChannelScale scale = setup && request.channel < shape.channels
                                              ? recording::channel_scale(*setup, request.channel)
                                              : recording::ChannelScale{};
    char level[32];
    std::snprintf(level, sizeof level, "%g", request.level);
    capture.run = recording::describe_recording(
        "corvane-panel",
        {"capture", capture.name,
         request.trigger + " on channel " + std::to_string(request.channel + 1) + " at " + level + " " + scale.unit,
         seconds_text(request.pre_seconds) + " before", seconds_text(request.post_seconds) + " after",
         seconds_text(request.holdoff_seconds) + " hold-off"},
        shape.rate, shape.channels, std::move(setup));
}

void CardSession::list_event(const recording::EventRecord &record) {
    const recording::CapturedEvent &event = record.event;
    ListedEvent listed;
    listed.number = record.number;
    listed.time = recording::utc_text(record.trigger_time);
    listed.first_frame = event.first_frame;
    listed.trigger_frame = event.trigger_frame;
    listed.frames = event.frames;
    listed.channel = event.channel;
    listed.peak = event.peak;
    listed.complete = event.complete;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listed.file = note_written(record.file);
        CaptureStatus &status = status_.capture;
        ++status.events;
        status.listed.push_back(std::move(listed));
        if (status.listed.size() > most_listed_events) {
            status.listed.erase(status.listed.begin());
        }
    }
    changed_();
}

void CardSession::settle_capture(const std::string &ended_by) {
    if (!capture_) {
        return;
    }
    const std::string error = capture_->events->finish();
    const uint64_t events = capture_->events->captured();
    std::vector<std::string> outcome = {std::to_string(events) + (events == 1 ? " event" : " events") +
                                        " captured into " + capture_->name + ", until " +
                                        (error.empty() ? ended_by : "a failed write")};
    if (!error.empty()) {
        outcome.push_back(error);
    }
    capture_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    status_.capture.active = false;
    status_.capture.outcome = std::move(outcome);
}

void CardSession::stop_capture() {
    {
        std::lock_guard<std::mutex> lock(recording_mutex_);
        settle_capture("Disarm");
    }
    changed_();
}

void CardSession::use_channel_setup(std::optional<recording::ChannelSetupDocument> setup) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.setup = std::move(setup);
}

std::string CardSession::change_channel_setup(std::optional<recording::ChannelSetupDocument> setup) {
    // The recording lock first, as the reading thread takes them, so that
    // no recording starts meanwhile.
    std::lock_guard<std::mutex> recording_lock(recording_mutex_);
    if (recording_) {
        return "a recording is in progress: stop it before changing the channel setup";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (setup) {
        recording::check_setup_fits(*setup,
                                    status_.running || status_.opening ? status_.card.channels : most_stream_channels);
    }
    status_.setup = std::move(setup);
    return {};
}

void CardSession::describe(Recording &recording, const RecordingRequest &request) const {
    std::optional<recording::ChannelSetupDocument> setup;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        setup = status_.setup;
    }
    std::vector<std::string> asked = {"record", recording.name,
                                      request.seconds == 0 ? "until stopped" : seconds_text(request.seconds)};
    if (request.split_seconds > 0) {
        asked.push_back("split every " + seconds_text(request.split_seconds));
    }
    if (request.keep > 0) {
        asked.push_back("keep " + std::to_string(request.keep));
    }
    recording.description = recording::describe_recording("corvane-panel", std::move(asked), recording.stream.rate,
                                                          recording.stream.channels, std::move(setup));
}

void CardSession::stop_recording() {
    {
        std::lock_guard<std::mutex> lock(recording_mutex_);
        settle_recording(true, "Stop recording");
    }
    changed_();
}

SessionStatus CardSession::status() const {
    SessionStatus status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status = status_;
    }
    std::lock_guard<std::mutex> lock(recording_mutex_);
    if (recording_) {
        status.recording.samples = recording_->written;
    }
    return status;
}

bool CardSession::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_.running;
}

bool CardSession::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_.opening || status_.running;
}

bool CardSession::recording() const {
    std::lock_guard<std::mutex> lock(recording_mutex_);
    return recording_ != nullptr;
}

bool CardSession::writing() const {
    std::lock_guard<std::mutex> lock(recording_mutex_);
    return recording_ != nullptr || capture_ != nullptr;
}

std::shared_ptr<const SampleTap> CardSession::tap() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tap_;
}

StreamInfo CardSession::stream() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {static_cast<uint32_t>(status_.card.rate), status_.card.channels};
}

std::vector<int32_t> CardSession::cards_that_open() const {
    const SessionStatus now = status();
    std::vector<int32_t> cards;
    for (int32_t card = 0; card <= 9; ++card) {
        if ((now.running || now.opening) && now.card.card == card) {
            cards.push_back(card);
            continue;
        }
        // A card another program reads is there, and is not opened under it.
        recording::CardLock lock;
        if (!lock.take(card).empty()) {
            cards.push_back(card);
            continue;
        }
        const int32_t device = VXR_OpenDevice(card);
        if (device != -1) {
            VXR_CloseDevice(device);
            cards.push_back(card);
        }
    }
    return cards;
}

} // namespace panel
