/*
 * Gathers the facts of a recording and writes them in two forms, a one-line JSON document and the
 * bytes of a WAV "bext" chunk. describe_recording fills in what is known at the outset, and the
 * caller adds the card, the start time and any file or event facts before asking for either form.
 * Once the run is over, run_end condenses its result into the end field, without which the JSON
 * shows a null end. Both forms take their times through the same UTC helpers.
 */
#include "description.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#ifdef _WIN32
#include "file_io.h"

#include <windows.h>
#else
#include <unistd.h>
#endif

namespace recording {

namespace {

using json = nlohmann::ordered_json;

// Microseconds past the whole second, for times before 1970 too.
long microseconds_of(std::chrono::system_clock::time_point time) {
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // The remainder of a negative number is negative in C++, so a second is added and the
    // remainder taken again: -250000 becomes 750000, while 250000 stays as it is.
    return static_cast<long>((since % 1000000 + 1000000) % 1000000);
}

// Copies text into a fixed field of the chunk, cut to fit, NUL-padded.
void put_text(std::vector<char> &chunk, size_t at, size_t size, const std::string &text) {
    // A text that fills its field gets no NUL after it. The padding is the zero fill of the chunk,
    // which must already reach at + size.
    std::memcpy(chunk.data() + at, text.data(), std::min(size, text.size()));
}

// Lowest byte first, as RIFF stores numbers, whatever the byte order of the machine: 602 is
// written as 5A 02 00 00 in hexadecimal.
void put_u32(std::vector<char> &chunk, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        chunk[at + i] = static_cast<char>(value >> (8 * i));
    }
}

json card_json(const RecordingDescription &d) {
    return {{"number", d.card.card},
            {"mode", d.card.mode},
            {"option", d.card.option},
            {"samples_per_second", d.card.rate},
            {"frames_per_second", d.frame_rate},
            {"channels", d.channels}};
}

} // namespace

std::tm utc_fields(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm fields{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order. Both calls fill the caller's
    // struct rather than a shared static one, as plain gmtime may.
    gmtime_s(&fields, &seconds);
#else
    gmtime_r(&seconds, &fields);
#endif
    return fields;
}

// Whole seconds are split off because frames * 1000000000 would overflow 64 bits after about five
// hours at 1000000 frames a second, while the remainder is below rate and its product fits. For
// 150000 frames at 100000 a second this gives 1 s plus 500000000 ns. rate must not be 0.
std::chrono::system_clock::duration frames_duration(uint64_t frames, uint32_t rate) {
    const auto whole = std::chrono::seconds(frames / rate);
    const auto rest = std::chrono::nanoseconds((frames % rate) * 1000000000 / rate);
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(whole + rest);
}

// Until started is set, the base is the current time, so repeated calls for the same frame give
// different answers.
std::chrono::system_clock::time_point frame_time(const RecordingDescription &description, uint64_t frame) {
    return description.started.value_or(std::chrono::system_clock::now()) +
           frames_duration(frame, description.frame_rate);
}

std::string utc_text(std::chrono::system_clock::time_point time) {
    const std::tm fields = utc_fields(time);
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0. The fraction is padded to six digits, so 4567
    // microseconds reads ".004567".
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, microseconds_of(time));
    return text;
}

// card, started and end keep their defaults here and are the caller's to set. request and setup
// are taken by value so that they can be moved in.
RecordingDescription describe_recording(const std::string &tool, std::vector<std::string> request, uint32_t frame_rate,
                                        uint32_t channels, std::optional<ChannelSetupDocument> setup) {
    RecordingDescription description;
    description.tool = tool;
    description.tool_version = CORVANE_VERSION;
    description.request = std::move(request);
    description.frame_rate = frame_rate;
    description.channels = channels;
    description.library = library_identity();
    description.computer = computer_name();
    description.setup = std::move(setup);
    return description;
}

// A start, file number, setup or end that is not known appears as null, whereas channel_scales,
// csv_values and event are left out when they do not apply. frames_written is used only once end
// is set.
std::string description_json(const RecordingDescription &d, std::optional<uint64_t> frames_written) {
    json document = {{"schema", "corvane-recording"}, {"version", description_version}};
    // Both arms are wrapped in json because a conditional expression needs one common type.
    document["start"] = d.started ? json(utc_text(*d.started)) : json(nullptr);
    document["start_taken"] = "when the card's start command completed, by the clock of the computer";
    // A run that is not split has no separate run_started, so its own start serves as the run's
    // start.
    const auto run_started = d.run_started ? d.run_started : d.started;
    document["run_start"] = run_started ? json(utc_text(*run_started)) : json(nullptr);
    document["first_frame"] = d.first_frame;
    document["file_number"] = d.file_number ? json(*d.file_number) : json(nullptr);
    document["card"] = card_json(d);
    document["library"] = {{"path", d.library.path.empty() ? json(nullptr) : json(d.library.path)},
                           {"product", d.library.product},
                           {"version", d.library.version},
                           {"simulated", d.library.simulated}};
    document["tool"] = {{"name", d.tool}, {"version", d.tool_version}, {"request", d.request}};
    document["computer"] = d.computer;
    // The setup arrives as JSON text and is parsed so that it nests as an object instead of an
    // escaped string.
    document["setup"] = d.setup ? json::parse(channel_setup_json(*d.setup)) : json(nullptr);
    if (d.setup) {
        json scales = json::array();
        // The position in the array is the channel index, counted from 0.
        for (uint32_t channel = 0; channel < d.channels; ++channel) {
            const ChannelScale scale = channel_scale(*d.setup, channel);
            scales.push_back({{"unit", scale.unit}, {"per_count", scale.per_count}});
        }
        document["channel_scales"] = scales;
        document["csv_values"] = d.csv_in_counts ? "counts" : "units";
    }
    if (d.event) {
        const EventFacts &e = *d.event;
        // Channels count from 0 in the code and from 1 in the document. The edge is written for a
        // level trigger only, and the window for an rms trigger only.
        json trigger = {{"kind", e.trigger.kind == Trigger::Kind::level ? "level" : "rms"},
                        {"channel", e.trigger.channel + 1},
                        {"level_counts", e.trigger.level}};
        if (e.trigger.kind == Trigger::Kind::level) {
            trigger["edge"] = edge_name(e.trigger.edge);
        } else {
            trigger["window_frames"] = e.trigger.window_frames;
        }
        // trigger_index is the trigger's position within the event's own frames: a first frame of
        // 1000 and a trigger at 1250 give 250. The trigger must not precede the first frame, or
        // the unsigned difference wraps.
        document["event"] = {{"number", e.number},
                             {"first_frame", e.first_frame},
                             {"trigger_frame", e.trigger_frame},
                             {"trigger_index", e.trigger_frame - e.first_frame},
                             {"frames", e.frames},
                             {"trigger", trigger},
                             {"peak_counts", e.peak},
                             {"peak_frame", e.peak_frame},
                             {"joined_triggers", e.joined_triggers},
                             {"complete", e.complete}};
    }
    if (d.end) {
        // first_loss_s is null when nothing was lost, since 0 would read as a loss at the very
        // start.
        json end = {{"outcome", d.end->outcome},
                    {"why", d.end->why.empty() ? json(nullptr) : json(d.end->why)},
                    {"frames", frames_written.value_or(0)},
                    {"samples_lost", d.end->samples_lost},
                    {"first_loss_s", d.end->samples_lost == 0 ? json(nullptr) : json(d.end->first_loss_seconds)}};
        document["end"] = end;
    } else {
        document["end"] = nullptr;
    }
    // Names and paths may hold any byte: the document stays valid JSON.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The size field counts the 602 bytes after the 8-byte header, and the field offsets are measured
// from the end of that header. Without a start time, the date, time and time reference stay zero.
std::vector<char> broadcast_extension_chunk(const RecordingDescription &d) {
    constexpr size_t fields_bytes = 602;
    std::vector<char> chunk(8 + fields_bytes, '\0');
    std::memcpy(chunk.data(), "bext", 4);
    put_u32(chunk, 4, fields_bytes);
    const size_t at = 8;
    char text[256];
    std::snprintf(text, sizeof text, "Corvane card %d, mode %d, option %d, %d samples/s, %u frames/s of %u channel%s%s",
                  d.card.card, d.card.mode, d.card.option, d.card.rate, d.frame_rate, d.channels,
                  d.channels == 1 ? "" : "s", d.library.simulated ? ", simulated" : "");
    put_text(chunk, at, 256, text);
    put_text(chunk, at + 256, 32, d.tool + " " + d.tool_version);
    put_text(chunk, at + 288, 32, d.computer);
    if (d.started) {
        const std::tm fields = utc_fields(*d.started);
        char date[48];
        char time[48];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", fields.tm_hour, fields.tm_min, fields.tm_sec);
        // Date and time fill their fields exactly, 10 and 8 characters, so no NUL is stored.
        put_text(chunk, at + 320, 10, date);
        put_text(chunk, at + 330, 8, time);
        // Half a second past 01:00:00 at 48000 frames a second gives 3600.5 * 48000 = 172824000
        // frames.
        const double since_midnight = fields.tm_hour * 3600.0 + fields.tm_min * 60.0 + fields.tm_sec +
                                      static_cast<double>(microseconds_of(*d.started)) / 1e6;
        const auto frames = static_cast<uint64_t>(since_midnight * d.frame_rate);
        // The count is split into a low and a high half because at 1000000 frames a second it
        // outgrows 32 bits about 72 minutes after midnight.
        put_u32(chunk, at + 338, static_cast<uint32_t>(frames));
        put_u32(chunk, at + 342, static_cast<uint32_t>(frames >> 32));
    }
    chunk[at + 346] = 1; // version 1: no loudness fields
    return chunk;
}

// A failure outranks an interrupt. Lost samples are not a failure here: such a run can still be
// "complete", with the loss shown by its count.
RunEnd run_end(const AcquisitionResult &result, bool until_interrupted) {
    RunEnd end;
    end.samples_lost = result.samples_lost;
    end.first_loss_seconds = result.first_loss_seconds;
    const bool failed = result.status != ExitCode::success && result.status != ExitCode::interrupted &&
                        result.status != ExitCode::samples_lost;
    if (failed) {
        end.outcome = "failed";
        end.why = result.messages.empty() ? "exit status " + std::to_string(static_cast<int>(result.status))
                                          : result.messages.front();
    } else if (result.interrupted) {
        // When the run was meant to last until interrupted, the interrupt is its normal end and
        // gives no reason.
        end.outcome = until_interrupted ? "complete" : "interrupted";
        end.why = until_interrupted ? "" : "interrupted";
    } else {
        end.outcome = "complete";
    }
    return end;
}

// Gives an empty string when the system call fails.
std::string computer_name() {
#ifdef _WIN32
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? utf8(name) : std::string();
#else
    // The array is zero-filled and its last byte is kept from the call, so a name cut to fit still
    // ends in NUL.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
#endif
}

} // namespace recording
