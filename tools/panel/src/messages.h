// What the page and the panel say to each other over the WebSocket: the
// page's requests in JSON, the panel's status in JSON, and the views'
// frames in binary, a JSON header followed by the samples.
#pragma once

#include "card_session.h"
#include "views.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace panel {

struct ListCards {};
struct StartCard {
    recording::StreamRequest card;
};
struct StopCard {};
struct SetView {
    ViewSettings view;
};
struct StartRecording {
    RecordingRequest recording;
};
struct StopRecording {};
// The channel setup the page edited, as the JSON text of its file; empty
// for none, which leaves the values in counts.
struct ApplySetup {
    std::string document;
};
struct StartCapture {
    CaptureRequest capture;
};
struct StopCapture {};
// The page has drawn the frame of this number and takes the next.
struct FrameShown {
    uint64_t frame = 0;
};

using PageRequest = std::variant<ListCards, StartCard, StopCard, SetView, StartRecording, StopRecording, StartCapture,
                                 StopCapture, FrameShown, ApplySetup>;

// Empty with the reason in why when the text is no request of the page's.
std::optional<PageRequest> parse_request(const std::string &text, std::string &why);

std::string json_string(const std::string &text);
std::string status_message(const SessionStatus &status, const std::string &folder);
std::string cards_message(const std::vector<int32_t> &cards);
// field: the part of the page's request at fault, for the page to point at.
std::string error_message(const std::string &error, const std::string &field = "");
// The units a channel setup may give a channel, by quantity, for the
// page's setup editor.
std::string units_message();
// library: which corvane library the panel runs against, as it prints it.
std::string library_message(const std::string &library);

// frame_number: the frame's, counted per browser from 1, which the page names
// when it has drawn it; lag_seconds: how far the newest frame is behind
// the card's clock; dropped: the frames this browser did not get because
// it had not drawn the one before.
std::vector<uint8_t> frame_message(const ViewFrame &frame, const StreamInfo &stream, uint64_t frame_number,
                                   double lag_seconds, uint64_t dropped);

} // namespace panel
