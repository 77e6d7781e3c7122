/*
 * Checks where captured events are to go, then writes each to a file of its own, a log line or
 * both. event_output_problem() and event_output_clash() judge the names; prepare() looks for the
 * folder, opens the log and has to succeed before the first add(). The samples go to the capture,
 * which calls record() from within add() or finish(), and record() writes the file, then the line,
 * then calls on_event. The first failure stays in error_, stops all later recording and is what
 * add() and finish() return.
 */
#include "event_files.h"

#include "file_io.h"
#include "names.h"
#include "number_text.h"
#include "output_file.h"
#include "split_outputs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace recording {

namespace {

// The ending with its dot, in lower case: "Log.CSV" gives ".csv". A dot before the last separator
// belongs to a folder, so "runs.v2/log" has no ending.
std::string lower_ending(const std::string &name) {
    const size_t dot = name.find_last_of('.');
    const size_t separator = name.find_last_of(path_separators);
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) {
        return "";
    }
    std::string ending = name.substr(dot);
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending;
}

// A CSV field as spreadsheets read it back: quoted when it holds a
// separator, a quote or a line break.
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    // A quote within the field is doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// Append mode puts each write at the end of the file, so the lines of earlier runs stay. Binary
// mode keeps Windows from writing a line feed as two characters.
std::FILE *open_for_adding(const std::string &path) {
#ifdef _WIN32
    return _wfopen(wide(path).c_str(), L"ab");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

// The columns in the order in which write_log_line() puts the fields, so the two have to change
// together. A log that already has lines keeps the header it began with.
constexpr const char *log_header =
    "number,time,trigger_frame,first_frame,frames,channel,name,peak_counts,peak,unit,complete,joined_triggers,file\n";

} // namespace

std::optional<OutputFormat> event_file_format(const std::string &name) {
    const std::string ending = lower_ending(name);
    if (ending == ".wav") {
        return OutputFormat::wav;
    }
    if (ending == ".csv") {
        return OutputFormat::csv;
    }
    if (ending == ".raw") {
        return OutputFormat::raw;
    }
    return std::nullopt;
}

std::string event_output_problem(const EventOutputRequest &request) {
    if (!request.file_pattern.empty()) {
        if (!event_file_format(request.file_pattern)) {
            return "--events " + quoted_name(request.file_pattern) + ": the name must end in .wav, .csv or .raw";
        }
        try {
            const NamePattern pattern(request.file_pattern);
            // Events may come a frame apart, so only a number tells them apart.
            if (std::string repeated = pattern.repeated_names(std::nullopt, std::nullopt); !repeated.empty()) {
                return "--events: " + repeated;
            }
        } catch (const NamePatternError &error) {
            return std::string("--events: ") + error.what();
        }
    }
    if (!request.log.empty()) {
        const std::string ending = lower_ending(request.log);
        if (ending != ".csv" && ending != ".jsonl") {
            return "--event-log " + quoted_name(request.log) + ": the name must end in .csv or .jsonl";
        }
    }
    return "";
}

// Expects a request that event_output_problem() has passed: the pattern is built here without
// catching NamePatternError.
std::string event_output_clash(const EventOutputRequest &request, const std::vector<OutputRequest> &outputs,
                               const std::vector<SplitSeries> &split) {
    std::optional<NamePattern> events;
    if (!request.file_pattern.empty()) {
        events.emplace(request.file_pattern);
        if (!request.log.empty() && events->could_name(request.log)) {
            return "--events " + quoted_name(request.file_pattern) + " can give the name of the --event-log " +
                   quoted_name(request.log);
        }
    }
    // A split output and the events share a name when either pattern can
    // give a name of the other's.
    const auto now = std::chrono::system_clock::now();
    for (const SplitSeries &series : split) {
        if (!request.log.empty() && series.pattern.could_name(request.log)) {
            return "--event-log " + quoted_name(request.log) + " is a name the split output's pattern " +
                   quoted_name(series.pattern.text()) + " can give";
        }
        // Each pattern gives one sample name, for the present time and number 1, and the other is
        // asked whether it could give that name too.
        if (events &&
            (events->could_name(series.pattern.name(now, 1)) || series.pattern.could_name(events->name(now, 1)))) {
            return "--events " + quoted_name(request.file_pattern) + " and the split output's pattern " +
                   quoted_name(series.pattern.text()) + " can give the same name";
        }
    }
    if (!split.empty()) {
        return {};
    }
    for (const OutputRequest &output : outputs) {
        if (!request.log.empty() && same_name(output.path, request.log)) {
            return "--event-log " + quoted_name(request.log) + " is also the name of an output";
        }
        if (events && events->could_name(output.path)) {
            return "--events " + quoted_name(request.file_pattern) + " can give the name of the output " +
                   quoted_name(output.path);
        }
    }
    return {};
}

// The capture's sink holds `this`, so the recorder has to stay where it was made. Making capture_
// throws for settings that capture_problem() refuses. The sink runs only from add() and finish(),
// when the members declared after capture_ exist too.
EventRecorder::EventRecorder(const CaptureSettings &settings, const EventOutputRequest &request,
                             const RecordingDescription &run, std::function<void(const EventRecord &)> on_event)
    : settings_(settings), request_(request), run_(run), on_event_(std::move(on_event)),
      capture_(settings, [this](const CapturedEvent &event) { record(event); }) {}

// Closes the log when finish() did not run, as after a failed prepare(). finish() sets log_ to
// null, so it is not closed twice.
EventRecorder::~EventRecorder() {
    if (log_ != nullptr) {
        std::fclose(log_);
    }
}

std::string EventRecorder::prepare() {
    if (std::string problem = event_output_problem(request_); !problem.empty()) {
        return problem;
    }
    if (!request_.file_pattern.empty()) {
        pattern_.emplace(request_.file_pattern);
        // Holds a value here: event_output_problem() has refused any other ending.
        file_format_ = *event_file_format(request_.file_pattern);
        std::string folder = pattern_->folder().empty() ? "." : pattern_->folder();
        // Separators at the end are cut for the lookup, "out//" to "out", but one character is
        // left so that the root "/" stays itself.
        while (folder.size() > 1 && std::strchr(path_separators, folder.back()) != nullptr) {
            folder.pop_back();
        }
        const PathFacts facts = inspect_path(folder);
        if (facts.kind != FileKind::directory) {
            return "--events " + quoted_name(request_.file_pattern) + ": its folder " + quoted_name(folder) +
                   " is not there";
        }
    }
    if (!request_.log.empty()) {
        log_as_csv_ = lower_ending(request_.log) == ".csv";
        const PathFacts facts = inspect_path(request_.log);
        if (facts.kind != FileKind::absent && facts.kind != FileKind::regular) {
            return "--event-log " + quoted_name(request_.log) + " is not a file the log can be added to";
        }
        log_ = open_for_adding(request_.log);
        if (log_ == nullptr) {
            return "cannot open the event log " + quoted_name(request_.log) + ": " + std::strerror(errno);
        }
        // A new or empty CSV log begins with its header.
        const bool empty = std::fseek(log_, 0, SEEK_END) == 0 && std::ftell(log_) == 0;
        // The seek above is needed because the position in a file just opened for adding need not
        // be its end until something is written.
        if (log_as_csv_ && empty) {
            if (std::fputs(log_header, log_) < 0 || std::fflush(log_) != 0) {
                return "cannot write the event log " + quoted_name(request_.log) + ": " + std::strerror(errno);
            }
        }
    }
    return "";
}

// An event that fails sets error_ through record() during this call, so the message comes back
// from the same call whose samples ended the event.
std::string EventRecorder::add(const uint8_t *samples, uint32_t count) {
    if (error_.empty()) {
        capture_.add(samples, count);
    }
    return error_;
}

std::string EventRecorder::finish() {
    if (error_.empty()) {
        capture_.finish();
    }
    // fclose comes before the look at error_: the log is closed after an earlier failure too, but
    // its own failure does not replace the first message.
    if (log_ != nullptr && std::fclose(log_) != 0 && error_.empty()) {
        error_ = "cannot write the event log " + quoted_name(request_.log) + ": " + std::strerror(errno);
    }
    log_ = nullptr;
    return error_;
}

void EventRecorder::record(const CapturedEvent &event) {
    // One call of the capture can bring several events. After one fails, the rest are neither
    // counted nor written.
    if (!error_.empty()) {
        return;
    }
    EventRecord record;
    record.number = ++captured_;
    if (!event.complete) {
        ++incomplete_;
    }
    record.trigger_time = frame_time(run_, event.trigger_frame);
    record.event = event;
    // The pointer leads into the capture's buffer, which the next event overwrites, so the record
    // must not carry it. write_file() takes the samples from `event` instead.
    record.event.samples = nullptr;
    const ChannelScale scale = run_.setup ? channel_scale(*run_.setup, event.channel) : ChannelScale{};
    record.unit = scale.unit;
    record.peak_value = event.peak * scale.per_count;
    if (run_.setup && event.channel < run_.setup->channels.size()) {
        record.channel_name = run_.setup->channels[event.channel].name;
    }
    // The file comes before the line, so that the line can tell where the file went and an event
    // whose file failed gets no line.
    if (pattern_) {
        error_ = write_file(event, record.number, record.file);
    }
    if (error_.empty() && log_ != nullptr) {
        error_ = write_log_line(record);
    }
    if (error_.empty() && on_event_) {
        on_event_(record);
    }
}

// Describes the event as a finished recording of its own: the run's description is copied, its
// start moved to the event's first frame, and its end filled in at once because all the samples
// are there. `file` is set only when writing gets as far as complete(); if that fails, record()
// passes the name to nobody.
std::string EventRecorder::write_file(const CapturedEvent &event, uint64_t number, std::string &file) {
    RecordingDescription description = run_;
    description.run_started = run_.started.value_or(std::chrono::system_clock::now());
    description.started = frame_time(run_, event.first_frame);
    description.first_frame = event.first_frame;
    EventFacts facts;
    facts.number = number;
    facts.first_frame = event.first_frame;
    facts.trigger_frame = event.trigger_frame;
    facts.frames = event.frames;
    facts.trigger = settings_.triggers[event.trigger];
    facts.peak = event.peak;
    facts.peak_frame = event.peak_frame;
    facts.joined_triggers = event.joined_triggers;
    facts.complete = event.complete;
    description.event = facts;
    RunEnd end;
    // The run's losses as last noted, not those within the event.
    end.samples_lost = samples_lost_;
    end.first_loss_seconds = first_loss_seconds_;
    end.outcome = event.complete ? "complete" : "interrupted";
    if (!event.complete) {
        end.why = "the run began or ended within the event";
    }
    description.end = end;

    const std::string name = pattern_->name(*description.started, number);
    if (std::string error = pattern_->make_folders(name); !error.empty()) {
        return error;
    }
    const uint64_t samples = event.frames * settings_.channels;
    OutputFile output({file_format_, name, false}, {run_.frame_rate, settings_.channels}, samples, &description);
    std::string error = output.inspect();
    if (error.empty()) {
        error = output.open();
    }
    if (error.empty()) {
        error = output.write(reinterpret_cast<const uint8_t *>(event.samples), samples, samples);
    }
    if (!error.empty()) {
        if (!output.temporary_path().empty()) {
            output.keep();
        }
        return error;
    }
    error = output.complete();
    file = output.completed_path();
    return error;
}

std::string EventRecorder::write_log_line(const EventRecord &record) {
    const CapturedEvent &e = record.event;
    std::string line;
    // Channels count from 1 in the log but from 0 in the event, in both formats.
    if (log_as_csv_) {
        line = std::to_string(record.number) + "," + utc_text(record.trigger_time) + "," +
               std::to_string(e.trigger_frame) + "," + std::to_string(e.first_frame) + "," + std::to_string(e.frames) +
               "," + std::to_string(e.channel + 1) + "," + csv_field(record.channel_name) + "," +
               std::to_string(e.peak) + "," + number_text(record.peak_value) + "," + csv_field(record.unit) + "," +
               (e.complete ? "true" : "false") + "," + std::to_string(e.joined_triggers) + "," +
               csv_field(record.file) + "\n";
    } else {
        // The ordered type keeps the keys in this order. Without a file, null stands where the CSV
        // line has an empty field.
        const nlohmann::ordered_json entry = {
            {"number", record.number},
            {"time", utc_text(record.trigger_time)},
            {"trigger_frame", e.trigger_frame},
            {"first_frame", e.first_frame},
            {"frames", e.frames},
            {"channel", e.channel + 1},
            {"name", record.channel_name},
            {"peak_counts", e.peak},
            {"peak", record.peak_value},
            {"unit", record.unit},
            {"complete", e.complete},
            {"joined_triggers", e.joined_triggers},
            {"file", record.file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(record.file)}};
        // An indent of -1 keeps the object on one line, as JSON lines need. `replace` substitutes
        // bytes that are not UTF-8, where the default handler would throw.
        line = entry.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }
    // The flush also brings out a write error now, while it can still be told for this event;
    // buffered text would fail later.
    if (std::fputs(line.c_str(), log_) < 0 || std::fflush(log_) != 0) {
        return "cannot write the event log " + quoted_name(request_.log) + ": " + std::strerror(errno);
    }
    return "";
}

// captured_ includes the incomplete events: 5 captured with 2 incomplete means 3 whole ones.
std::vector<std::string> EventRecorder::summary_lines() const {
    std::string line = "events      " + std::to_string(captured_) + " captured";
    if (incomplete_ > 0) {
        line += " (" + std::to_string(incomplete_) + " incomplete: the run began or ended within them)";
    }
    std::vector<std::string> lines{line};
    if (!request_.log.empty()) {
        lines.push_back("event log   " + shown_name(request_.log));
    }
    return lines;
}

} // namespace recording
