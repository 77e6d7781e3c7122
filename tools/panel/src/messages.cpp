#include "messages.h"

#include "request_checks.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace panel {

namespace {

namespace pt = boost::property_tree;

std::string number(double value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string strings(const std::vector<std::string> &texts) {
    std::string list = "[";
    for (const std::string &text : texts) {
        list += (list.size() > 1 ? "," : "") + json_string(text);
    }
    return list + "]";
}

struct BadValue {
    std::string why;
};

// A value that is there but not of the type is an error, not the default.
template <typename T> T get(const pt::ptree &tree, const char *key, T fallback) {
    return tree.get_child_optional(key) ? tree.get<T>(key) : fallback;
}

// A whole number within T's range, or a BadValue that says what it is.
template <typename T> T whole(const pt::ptree &tree, const char *key, T fallback, const char *what) {
    const auto text = tree.get_optional<std::string>(key);
    if (!text) {
        return fallback;
    }
    char *end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (text->empty() || *end != '\0' || !(value == std::floor(value)) ||
        value < static_cast<double>(std::numeric_limits<T>::lowest()) ||
        value > static_cast<double>(std::numeric_limits<T>::max())) {
        throw BadValue{std::string(what) + " is a whole number, not '" + text->substr(0, 40) + "'"};
    }
    return static_cast<T>(value);
}

recording::OutputFormat output_format(const pt::ptree &tree) {
    const std::string format = tree.get<std::string>("format", "wav");
    if (format == "wav") {
        return recording::OutputFormat::wav;
    }
    if (format == "csv") {
        return recording::OutputFormat::csv;
    }
    if (format == "raw") {
        return recording::OutputFormat::raw;
    }
    throw BadValue{"recordings are WAV, CSV or raw"};
}

} // namespace

std::optional<PageRequest> parse_request(const std::string &text, std::string &why) {
    pt::ptree tree;
    try {
        std::istringstream in(text);
        pt::read_json(in, tree);
        const std::string action = tree.get<std::string>("do", "");
        if (action == "cards") {
            return ListCards{};
        }
        if (action == "start") {
            recording::StreamRequest card;
            card.card = whole(tree, "card", card.card, "the card");
            card.mode = whole(tree, "mode", card.mode, "the mode");
            card.rate = whole(tree, "rate", card.rate, "the rate, in frames per second,");
            card.option = whole(tree, "option", card.option, "the option");
            card.channels = whole(tree, "channels", card.channels, "the number of channels");
            return StartCard{card};
        }
        if (action == "stop") {
            return StopCard{};
        }
        if (action == "view") {
            ViewSettings view;
            view.window_seconds = get(tree, "window", view.window_seconds);
            view.trigger = get(tree, "trigger", view.trigger);
            view.falling = get(tree, "falling", view.falling);
            view.pretrigger = get(tree, "pretrigger", view.pretrigger);
            view.trigger_level = whole(tree, "level", view.trigger_level, "the trigger level");
            view.trigger_channel = whole(tree, "channel", view.trigger_channel, "the trigger channel");
            view.columns = whole(tree, "columns", view.columns, "the number of columns");
            view.spectrum_frames = whole(tree, "fft", view.spectrum_frames, "the number of spectrum points");
            return SetView{view};
        }
        if (action == "record") {
            RecordingRequest recording;
            recording.format = output_format(tree);
            recording.name = tree.get<std::string>("name", "");
            recording.seconds = get(tree, "seconds", 0.0);
            recording.split_seconds = get(tree, "split", 0.0);
            recording.keep = whole(tree, "keep", recording.keep, "the number of files to keep");
            return StartRecording{recording};
        }
        if (action == "stop-recording") {
            return StopRecording{};
        }
        if (action == "setup") {
            return ApplySetup{tree.get<std::string>("document", "")};
        }
        if (action == "capture") {
            CaptureRequest capture;
            capture.format = output_format(tree);
            capture.name = tree.get<std::string>("name", "");
            capture.channel = whole(tree, "channel", capture.channel, "the trigger channel");
            capture.trigger = tree.get<std::string>("trigger", capture.trigger);
            capture.level = get(tree, "level", capture.level);
            capture.rms_seconds = get(tree, "window", capture.rms_seconds);
            capture.pre_seconds = get(tree, "pre", capture.pre_seconds);
            capture.post_seconds = get(tree, "post", capture.post_seconds);
            capture.holdoff_seconds = get(tree, "holdoff", capture.holdoff_seconds);
            capture.log = tree.get<std::string>("log", "");
            return StartCapture{capture};
        }
        if (action == "stop-capture") {
            return StopCapture{};
        }
        if (action == "shown") {
            return FrameShown{tree.get<uint64_t>("frame")};
        }
        why = "no such request: '" + excerpt(action) + "'";
    } catch (const pt::ptree_error &error) {
        why = std::string("not a request of the page's: ") + error.what();
    } catch (const BadValue &bad) {
        why = bad.why;
    }
    return std::nullopt;
}

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at
// text[at], 0 when there is none: no overlong form, surrogate or code point
// beyond U+10FFFF.
size_t utf8_sequence(const std::string &text, size_t at) {
    const auto byte = [&](size_t i) -> unsigned {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U;
    };
    const unsigned lead = byte(0);
    size_t length = 0;
    unsigned lowest = 0x80;
    unsigned highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = lead == 0xE0 ? 0xA0 : 0x80;
        highest = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = lead == 0xF0 ? 0x90 : 0x80;
        highest = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (byte(1) < lowest || byte(1) > highest) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

} // namespace

std::string json_string(const std::string &text) {
    std::string quoted = "\"";
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const size_t length = utf8_sequence(text, at);
            quoted += length == 0 ? std::string("\\ufffd") : text.substr(at, length);
            at += length == 0 ? 1 : length;
            continue;
        }
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
        ++at;
    }
    return quoted + "\"";
}

namespace {

// Every digit a double needs to come back the same.
std::string exact(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Each channel's name, unit and value of a count, and the setup itself for
// the page's editor, with a setup only.
std::string units_field(const SessionStatus &status) {
    if (!status.setup) {
        return "";
    }
    std::string list;
    for (uint32_t channel = 0; channel < status.card.channels; ++channel) {
        const recording::ChannelScale scale = recording::channel_scale(*status.setup, channel);
        const auto &described = status.setup->channels;
        const std::string name = channel < described.size() ? described[channel].name : std::string();
        list += std::string(list.empty() ? "" : ",") + "{\"name\":" + json_string(name) +
                ",\"unit\":" + json_string(scale.unit) + ",\"perCount\":" + exact(scale.per_count) +
                ",\"soundPressure\":" + (scale.sound_pressure ? "true" : "false") +
                ",\"inBase\":" + exact(scale.in_base) + "}";
    }
    return ",\"units\":[" + list + "],\"setup\":" + recording::channel_setup_json(*status.setup);
}

std::string capture_field(const CaptureStatus &capture) {
    std::string listed;
    for (const ListedEvent &event : capture.listed) {
        listed += std::string(listed.empty() ? "" : ",") + "{\"number\":" + std::to_string(event.number) +
                  ",\"time\":" + json_string(event.time) + ",\"trigger_frame\":" + std::to_string(event.trigger_frame) +
                  ",\"first_frame\":" + std::to_string(event.first_frame) +
                  ",\"frames\":" + std::to_string(event.frames) + ",\"channel\":" + std::to_string(event.channel) +
                  ",\"peak\":" + std::to_string(event.peak) + ",\"file\":" + json_string(event.file) +
                  ",\"complete\":" + (event.complete ? "true" : "false") + "}";
    }
    return ",\"capture\":{\"active\":" + std::string(capture.active ? "true" : "false") +
           ",\"name\":" + json_string(capture.name) + ",\"log\":" + json_string(capture.log) +
           ",\"first_frame\":" + std::to_string(capture.first_frame) + ",\"events\":" + std::to_string(capture.events) +
           ",\"listed\":[" + listed + "],\"outcome\":" + strings(capture.outcome) + "}";
}

} // namespace

std::string status_message(const SessionStatus &status, const std::string &folder) {
    const recording::StreamRequest &card = status.card;
    const RecordingStatus &recording = status.recording;
    return "{\"type\":\"status\",\"running\":" + std::string(status.running ? "true" : "false") +
           ",\"card\":" + std::to_string(card.card) + ",\"mode\":" + std::to_string(card.mode) +
           ",\"rate\":" + std::to_string(card.rate) + ",\"option\":" + std::to_string(card.option) +
           ",\"channels\":" + std::to_string(card.channels) + units_field(status) +
           ",\"problems\":" + strings(status.problems) + ",\"folder\":" + json_string(folder) +
           ",\"recording\":{\"active\":" + (recording.active ? "true" : "false") +
           ",\"name\":" + json_string(recording.name) + ",\"samples\":" + std::to_string(recording.samples) +
           ",\"first_frame\":" + std::to_string(recording.first_frame) + ",\"outcome\":" + strings(recording.outcome) +
           ",\"file\":" + json_string(recording.file) + ",\"files\":" + std::to_string(recording.files_done) +
           ",\"latest\":" + json_string(recording.latest) + "}" + capture_field(status.capture) + "}";
}

std::string cards_message(const std::vector<int32_t> &cards) {
    std::string list = "[";
    for (const int32_t card : cards) {
        list += (list.size() > 1 ? "," : "") + std::to_string(card);
    }
    return "{\"type\":\"cards\",\"open\":" + list + "]}";
}

std::string error_message(const std::string &error, const std::string &field) {
    return "{\"type\":\"error\",\"message\":" + json_string(error) +
           (field.empty() ? "" : ",\"field\":" + json_string(field)) + "}";
}

std::string units_message() {
    std::string list;
    for (const recording::Unit &unit : recording::channel_units()) {
        list += std::string(list.empty() ? "" : ",") + "{\"unit\":" + json_string(unit.symbol) +
                ",\"quantity\":" + json_string(recording::quantity_name(unit.quantity)) + "}";
    }
    return "{\"type\":\"units\",\"known\":[" + list + "]}";
}

std::string library_message(const std::string &library) {
    return "{\"type\":\"library\",\"name\":" + json_string(library) + "}";
}

std::vector<uint8_t> frame_message(const ViewFrame &frame, const StreamInfo &stream, uint64_t frame_number,
                                   double lag_seconds, uint64_t dropped) {
    const auto sent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::string header =
        "{\"frame\":" + std::to_string(frame_number) + ",\"frames_read\":" + std::to_string(frame.frames_read) +
        ",\"rate\":" + std::to_string(stream.rate) + ",\"channels\":" + std::to_string(stream.channels) +
        ",\"window_start\":" + std::to_string(frame.window_start) +
        ",\"window_frames\":" + std::to_string(frame.window_frames) + ",\"columns\":" + std::to_string(frame.columns) +
        ",\"triggered\":" + (frame.triggered ? "true" : "false") +
        ",\"trigger_frame\":" + std::to_string(frame.trigger_frame) +
        ",\"spectrum_frames\":" + std::to_string(frame.spectrum_frames) +
        ",\"spectrum_wanted\":" + std::to_string(frame.spectrum_wanted) + ",\"lag_ms\":" + number(lag_seconds * 1000) +
        ",\"sent_ms\":" + std::to_string(sent) + ",\"dropped\":" + std::to_string(dropped) + ",\"levels\":[";
    for (size_t c = 0; c < frame.levels.size(); ++c) {
        const ChannelLevels &levels = frame.levels[c];
        header += (c > 0 ? ",{" : "{") + std::string("\"count\":") + std::to_string(levels.count) +
                  ",\"min\":" + std::to_string(levels.minimum) + ",\"max\":" + std::to_string(levels.maximum) +
                  ",\"mean\":" + number(levels.mean) + ",\"rms\":" + number(levels.rms) +
                  ",\"dbfs\":" + number(dbfs(levels.rms)) + ",\"clip\":" + (levels.clipped ? "true" : "false") + "}";
    }
    header += "]}";
    // The samples start at an even offset, so the page reads them in place.
    if (header.size() % 2 != 0) {
        header += ' ';
    }
    std::vector<uint8_t> message(4 + header.size() + 2 * (frame.envelope.size() + frame.spectrum.size()));
    const auto length = static_cast<uint32_t>(header.size());
    for (int i = 0; i < 4; ++i) {
        message[i] = static_cast<uint8_t>(length >> (8 * i));
    }
    std::memcpy(message.data() + 4, header.data(), header.size());
    uint8_t *at = message.data() + 4 + header.size();
    // A frame may carry no columns yet: an empty vector's data() may be null.
    for (const std::vector<int16_t> *samples : {&frame.envelope, &frame.spectrum}) {
        if (!samples->empty()) {
            std::memcpy(at, samples->data(), 2 * samples->size());
            at += 2 * samples->size();
        }
    }
    return message;
}

} // namespace panel
