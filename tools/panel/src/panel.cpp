#include "panel.h"

#include "card_session.h"
#include "command_line.h"
#include "loaded_library.h"
#include "messages.h"
#include "request_checks.h"
#include "server.h"
#ifdef _WIN32
#include "system_error_text.h"
#endif

#include <CLI/CLI.hpp>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

namespace panel {

namespace {

constexpr const char *program = "corvane-panel";
constexpr const char *default_listen = "127.0.0.1:8417";
// 25 frames a second to every browser that keeps up.
constexpr auto frame_period = std::chrono::milliseconds(40);
// The part of a beat that the browsers' frames may take together, so that
// the server goes on answering under any load; the browsers left over
// are served first at the next beat.
constexpr auto frames_budget = std::chrono::milliseconds(20);

// Why the panel cannot serve on an address, in words even where the
// system has none (Wine has none for an address in use), and what to do.
std::string serving_failure(const boost::system::error_code &code, const ListenAddress &listen) {
    const std::string number = " (error " + std::to_string(code.value()) + ")";
    if (code == boost::asio::error::address_in_use) {
        const std::string host = listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host;
        const unsigned other_port = listen.port == 65535 ? 65534u : listen.port + 1u;
        return "the address is in use, by another program or another corvane-panel" + number + "; --listen " + host +
               ":" + std::to_string(other_port) + " serves on another port";
    }
#ifdef _WIN32
    if (code.category() == boost::system::system_category()) {
        return recording::windows_error_text(static_cast<unsigned long>(code.value())) + number;
    }
#endif
    return code.message() + number;
}

struct ClientState {
    ViewSettings view;
    // A frame goes out when there are new samples or new settings.
    bool view_changed = true;
    uint64_t sent_frames = 0;
    uint64_t levels_from = 0;
    uint64_t dropped = 0;
    std::shared_ptr<const SampleTap> tap;
    // The last frame sent, and whether the page has drawn it yet: a page
    // gets its next frame only then, so that a slow one gets fewer frames,
    // each as fresh as the others, and none wait in a queue. A beat that
    // passes meanwhile is owed, and its frame goes as soon as the page has
    // drawn; any further beat is a frame dropped.
    uint64_t frames_sent = 0;
    bool drawn = true;
    bool owed = false;
};

// What every browser's frame of one moment is made from.
struct Beat {
    std::shared_ptr<const SampleTap> tap;
    StreamInfo stream;
    double card_seconds;
};

class Panel {
  public:
    Panel(boost::asio::io_context &context, std::string folder, int32_t card, const ListenAddress &listen,
          std::string token, std::string library, const std::function<bool()> &stop_requested,
          std::optional<recording::ChannelSetupDocument> setup)
        : context_(context), folder_(std::move(folder)), library_(std::move(library)),
          session_(folder_, [this] { changed(); }),
          server_(context, listen, std::move(token),
                  {[this](Client &client) { opened(client); },
                   [this](Client &client, const std::string &text) { message(client, text); },
                   [this](Client &client) { closed(client); },
                   [this](const std::string &name) { return session_.written_file(name); }}),
          timer_(context), stop_requested_(stop_requested), first_card_(card) {
        session_.use_channel_setup(std::move(setup));
    }

    const RequestChecks &checks() const { return server_.checks(); }

    void start() { tick(); }

    // What the card's last run and recording came to.
    SessionStatus finish() {
        session_.stop("the panel's end");
        session_.wait();
        server_.close();
        return session_.status();
    }

  private:
    // The status goes out at once, and at most once a beat: further
    // changes within the beat go out together at the next, as events that
    // come fast, each with the latest listed, would otherwise pile up in a
    // browser's queue.
    void changed() {
        boost::asio::post(context_, [this] {
            // A browser that went away keeps the card only for a recording
            // or a capture.
            if (clients_.empty() && session_.started() && !session_.writing()) {
                session_.stop();
            }
            status_due_ = true;
            if (!status_sent_in_beat_) {
                send_status();
            }
        });
    }

    void send_status() {
        status_due_ = false;
        status_sent_in_beat_ = true;
        broadcast(status_message(session_.status(), folder_));
    }

    void broadcast(const std::string &text) {
        for (auto &entry : clients_) {
            entry.first->send_text(text);
        }
    }

    void opened(Client &client) {
        clients_[&client] = {};
        SessionStatus status = session_.status();
        if (!status.running && !status.opening && status.started == std::chrono::steady_clock::time_point()) {
            status.card.card = first_card_;
        }
        client.send_text(status_message(status, folder_));
        client.send_text(library_message(library_));
        client.send_text(units_message());
        client.send_text(cards_message(session_.cards_that_open()));
    }

    void closed(Client &client) {
        clients_.erase(&client);
        if (clients_.empty() && !session_.writing()) {
            session_.stop();
        }
    }

    void message(Client &client, const std::string &text) {
        std::string why;
        const std::optional<PageRequest> request = parse_request(text, why);
        if (!request) {
            client.send_text(error_message(why));
            return;
        }
        std::visit(
            [&](const auto &action) {
                using Action = std::decay_t<decltype(action)>;
                if constexpr (std::is_same_v<Action, ListCards>) {
                    client.send_text(cards_message(session_.cards_that_open()));
                } else if constexpr (std::is_same_v<Action, StartCard>) {
                    why = session_.start(action.card);
                } else if constexpr (std::is_same_v<Action, StopCard>) {
                    session_.stop();
                } else if constexpr (std::is_same_v<Action, SetView>) {
                    why = set_view(clients_[&client], action.view);
                } else if constexpr (std::is_same_v<Action, FrameShown>) {
                    shown(client, clients_[&client], action.frame);
                } else if constexpr (std::is_same_v<Action, ApplySetup>) {
                    apply_setup(client, action.document);
                } else if constexpr (std::is_same_v<Action, StartRecording>) {
                    why = session_.start_recording(action.recording);
                    if (why.empty()) {
                        changed();
                    }
                } else if constexpr (std::is_same_v<Action, StopRecording>) {
                    session_.stop_recording();
                } else if constexpr (std::is_same_v<Action, StartCapture>) {
                    why = session_.start_capture(action.capture);
                    if (why.empty()) {
                        changed();
                    }
                } else {
                    session_.stop_capture();
                }
            },
            *request);
        if (!why.empty()) {
            client.send_text(error_message(why));
        }
    }

    // Parsed by the recording core as a --setup file is; a refusal names
    // the field for the page to point at.
    void apply_setup(Client &client, const std::string &document) {
        std::string why;
        try {
            std::optional<recording::ChannelSetupDocument> setup;
            if (!document.empty()) {
                setup = recording::parse_channel_setup(document);
            }
            why = session_.change_channel_setup(std::move(setup));
        } catch (const recording::SetupError &error) {
            client.send_text(error_message(std::string("the channel setup: ") + error.what(), error.field()));
            return;
        }
        if (why.empty()) {
            changed();
        } else {
            client.send_text(error_message(why));
        }
    }

    void tick() {
        if (stop_requested_()) {
            context_.stop();
            return;
        }
        status_sent_in_beat_ = false;
        if (status_due_) {
            send_status();
        }
        send_frames();
        // On a fixed beat, so that the time the frames take is not added to
        // the period; one that ran over starts the next beat from now.
        const auto now = std::chrono::steady_clock::now();
        next_frame_ = std::max(next_frame_ + frame_period, now);
        timer_.expires_at(next_frame_);
        timer_.async_wait([this](boost::system::error_code error) {
            if (!error) {
                tick();
            }
        });
    }

    std::string set_view(ClientState &state, const ViewSettings &view) {
        const uint32_t channels = session_.running() ? session_.stream().channels : most_stream_channels;
        if (view.trigger_channel >= channels) {
            return "there is no channel " + std::to_string(view.trigger_channel + 1) +
                   " to trigger on: the stream has " + std::to_string(channels) +
                   (channels == 1 ? " channel" : " channels");
        }
        state.view = view;
        state.view_changed = true;
        return {};
    }

    std::optional<Beat> beat() {
        const auto tap = session_.tap();
        const SessionStatus status = session_.status();
        if (!tap || !status.running || clients_.empty()) {
            // The views let the stopped card's samples go.
            views_.reset();
            views_tap_.reset();
            return std::nullopt;
        }
        const StreamInfo stream = session_.stream();
        if (views_tap_ != tap) {
            views_.emplace(*tap, stream);
            views_tap_ = tap;
        }
        views_->catch_up();
        std::vector<ViewSettings> in_use;
        for (auto &[client, state] : clients_) {
            in_use.push_back(bounded(state.view, stream, tap->capacity()));
        }
        views_->keep_triggers_of(in_use);
        return Beat{tap, stream,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - status.started).count()};
    }

    // Whether the client has a frame to see: new samples or new settings.
    bool has_news(ClientState &state, const Beat &beat) {
        if (state.tap != beat.tap) {
            state.tap = beat.tap;
            state.levels_from = 0;
            state.sent_frames = 0;
            state.view_changed = true;
        }
        return state.sent_frames != views_->frames() || state.view_changed;
    }

    void send_frames() {
        const std::optional<Beat> now = beat();
        if (!now) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + frames_budget;
        auto entry = clients_.lower_bound(next_client_);
        next_client_ = nullptr;
        for (size_t turn = 0; turn < clients_.size(); ++turn, ++entry) {
            if (entry == clients_.end()) {
                entry = clients_.begin();
            }
            auto &[client, state] = *entry;
            if (!has_news(state, *now)) {
                continue;
            }
            if (!state.drawn) {
                state.dropped += state.owed ? 1 : 0;
                state.owed = true;
                continue;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                next_client_ = client;
                ++state.dropped;
                continue;
            }
            send_frame(*client, state, *now);
        }
    }

    void shown(Client &client, ClientState &state, uint64_t frame) {
        if (state.drawn || frame != state.frames_sent) {
            return;
        }
        state.drawn = true;
        if (state.owed) {
            state.owed = false;
            const std::optional<Beat> now = beat();
            if (now && has_news(state, *now)) {
                send_frame(client, state, *now);
            }
        }
    }

    void send_frame(Client &client, ClientState &state, const Beat &now) {
        const std::optional<ViewFrame> frame =
            views_->frame(bounded(state.view, now.stream, now.tap->capacity()), state.levels_from);
        if (!frame) {
            ++state.dropped;
            return;
        }
        const double lag = now.card_seconds - static_cast<double>(frame->frames_read) / now.stream.rate;
        if (client.send_frame(frame_message(*frame, now.stream, state.frames_sent + 1, lag, state.dropped))) {
            state.levels_from = frame->frames_read * now.stream.channels;
            state.sent_frames = frame->frames_read;
            state.view_changed = false;
            ++state.frames_sent;
            state.drawn = false;
        } else {
            ++state.dropped;
        }
    }

    boost::asio::io_context &context_;
    std::string folder_;
    std::string library_;
    CardSession session_;
    Server server_;
    boost::asio::steady_timer timer_;
    std::function<bool()> stop_requested_;
    std::map<Client *, ClientState> clients_;
    // The first browser to serve at the next beat.
    Client *next_client_ = nullptr;
    std::shared_ptr<const SampleTap> views_tap_;
    std::optional<StreamViews> views_;
    int32_t first_card_;
    std::chrono::steady_clock::time_point next_frame_ = std::chrono::steady_clock::now();
    bool status_due_ = false;
    bool status_sent_in_beat_ = false;
};

} // namespace

int run_panel(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
              const std::function<bool()> &stop_requested) {
    CLI::App app("Serves a live test panel of the Corvane card to a browser: the signal, its spectrum and levels, "
                 "and recordings into WAV, CSV or raw files.",
                 program);
    std::string listen_text = default_listen;
    std::string folder = ".";
    int32_t card = 0;
    recording::add_card_number(app, card,
                               "Card the page offers first, 0 to 9 (default 0); nothing is opened until asked");
    app.add_option("--listen", listen_text,
                   "Address and port to serve on (default " + std::string(default_listen) +
                       "); any but a loopback address asks for the token printed at start")
        ->type_name("ADDR:PORT");
    app.add_option("--folder", folder, "Existing folder that recordings go into (default the current folder)")
        ->type_name("DIR");
    recording::ChannelSetupRequest setup_request;
    recording::add_channel_setup(app, setup_request);
    recording::add_help_and_version(app);
    const recording::ParsedCommandLine parsed = recording::parse_command_line(app, args);
    if (const auto status = recording::answer(parsed, program, app.help(),
                                              std::string(program) + " " + CORVANE_VERSION + "\n", out, err)) {
        return *status;
    }
    const std::optional<ListenAddress> listen = parse_listen(listen_text);
    if (!listen) {
        err << program << ": --listen takes ADDRESS:PORT, such as " << default_listen << " or [::1]:8417, not '"
            << listen_text << "'\n";
        return 2;
    }
    // Checked against the most channels a stream has; each start checks
    // its own.
    std::optional<recording::ChannelSetupDocument> setup;
    try {
        setup = recording::resolve_channel_setup(setup_request, most_stream_channels);
    } catch (const recording::SetupError &failure) {
        err << program << ": " << failure.what() << '\n';
        return 2;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::u8path(folder), error)) {
        err << program << ": --folder '" << folder << "' is not a folder\n";
        return 2;
    }
    boost::asio::io_context context;
    std::optional<Panel> panel;
    const std::string library = recording::loaded_library(program);
    if (const std::string notice = recording::simulation_notice(); !notice.empty()) {
        out << program << ": " << notice << '\n';
    }
    try {
        panel.emplace(context, folder, card, *listen, is_loopback(listen->host) ? std::string() : new_token(), library,
                      stop_requested, std::move(setup));
    } catch (const boost::system::system_error &failure) {
        err << program << ": cannot serve on " << listen_text << ": " << serving_failure(failure.code(), *listen)
            << '\n';
        return 3;
    }
    out << program << ": library " << library << '\n';
    out << program << ": the panel is at " << panel->checks().page_address() << '\n';
    if (panel->checks().on_every_address()) {
        out << program << ": from another computer, with this computer's address in place of "
            << (listen->host.find(':') != std::string::npos ? "[::1]" : "127.0.0.1") << '\n';
    }
    out << std::flush;
    panel->start();
    context.run();
    const SessionStatus status = panel->finish();
    context.restart();
    context.run_for(std::chrono::milliseconds(500));
    for (const std::string &line : status.recording.outcome) {
        out << "recording   " << line << '\n';
    }
    for (const std::string &line : status.capture.outcome) {
        out << "events      " << line << '\n';
    }
    for (const std::string &problem : status.problems) {
        err << program << ": " << problem << '\n';
    }
    out << program << ": stopped\n";
    return 0;
}

} // namespace panel
