#include "server.h"

#include "assets.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <set>

namespace panel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A browser's requests are small, a channel setup of 16 channels the
// largest; nothing larger is read.
constexpr size_t most_header_bytes = 8192;
constexpr size_t most_message_bytes = 16384;
// A browser that vanished without closing (a computer gone to sleep, a
// network lost) answers no ping: after this long it counts as gone, so
// that the card it left running stops.
constexpr auto silent_browser_timeout = std::chrono::seconds(10);

class Connection {
  public:
    virtual ~Connection() = default;
    virtual void shut() = 0;
    // Open and still waiting for its first request, or for the next.
    virtual bool waiting() const { return false; }
    // In the order accepted.
    uint64_t number = 0;
};

} // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
    State(asio::io_context &context, ClientEvents events, const ServerLimits &limits)
        : acceptor(context), accept_pause(context), events(std::move(events)), limits(limits) {}

    tcp::acceptor acceptor;
    asio::steady_timer accept_pause;
    std::optional<RequestChecks> checks;
    ClientEvents events;
    ServerLimits limits;
    std::set<std::shared_ptr<Connection>> connections;
    uint64_t accepted = 0;
    bool closed = false;

    void accept();
    // Room for one more connection; false when there is none.
    bool make_room();
};

namespace {

class WebSocketSession : public Connection, public Client, public std::enable_shared_from_this<WebSocketSession> {
  public:
    WebSocketSession(tcp::socket socket, std::shared_ptr<Server::State> server)
        : socket_(std::move(socket)), server_(std::move(server)) {}

    void run(http::request<http::empty_body> request) {
        socket_.read_message_max(most_message_bytes);
        auto timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeout.idle_timeout = silent_browser_timeout;
        socket_.set_option(timeout);
        socket_.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (error) {
                self->finish();
                return;
            }
            self->open_ = true;
            self->server_->events.opened(*self);
            self->read();
        });
    }

    void send_text(std::string text) override {
        if (behind_) {
            return;
        }
        queued_text_bytes_ += text.size();
        if (queued_text_bytes_ > server_->limits.most_queued_text_bytes) {
            // It sends and does not read: what it is sent would pile up
            // here for as long as it goes on.
            behind_ = true;
            beast::get_lowest_layer(socket_).close();
            return;
        }
        queue_.push_back({std::move(text), {}, true});
        if (!writing_) {
            write();
        }
    }

    bool send_frame(std::vector<uint8_t> frame) override {
        if (writing_ || !open_) {
            return false;
        }
        queue_.push_back({{}, std::move(frame), false});
        write();
        return true;
    }

    void shut() override {
        if (open_) {
            socket_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
        } else {
            beast::get_lowest_layer(socket_).close();
        }
    }

  private:
    struct Outgoing {
        std::string text;
        std::vector<uint8_t> binary;
        bool is_text;
    };

    void read() {
        socket_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, size_t) {
            if (error) {
                self->finish();
                return;
            }
            if (self->socket_.got_text()) {
                self->server_->events.message(*self, beast::buffers_to_string(self->buffer_.data()));
            }
            self->buffer_.consume(self->buffer_.size());
            self->read();
        });
    }

    void write() {
        writing_ = true;
        Outgoing &next = queue_.front();
        socket_.text(next.is_text);
        const auto done = [self = shared_from_this()](beast::error_code error, size_t) {
            if (self->queue_.front().is_text) {
                self->queued_text_bytes_ -= self->queue_.front().text.size();
            }
            self->queue_.pop_front();
            self->writing_ = false;
            if (error) {
                self->finish();
                return;
            }
            if (!self->queue_.empty()) {
                self->write();
            }
        };
        if (next.is_text) {
            socket_.async_write(asio::buffer(next.text), done);
        } else {
            socket_.async_write(asio::buffer(next.binary), done);
        }
    }

    void finish() {
        if (open_) {
            open_ = false;
            server_->events.closed(*this);
        }
        server_->connections.erase(shared_from_this());
    }

    websocket::stream<beast::tcp_stream> socket_;
    std::shared_ptr<Server::State> server_;
    beast::flat_buffer buffer_;
    std::deque<Outgoing> queue_;
    size_t queued_text_bytes_ = 0;
    bool behind_ = false;
    bool writing_ = false;
    bool open_ = false;
};

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, std::shared_ptr<Server::State> server)
        : stream_(std::move(socket)), server_(std::move(server)) {}

    void read() {
        parser_.emplace();
        parser_->header_limit(most_header_bytes);
        parser_->body_limit(0);
        stream_.expires_after(server_->limits.request_timeout);
        waiting_ = true;
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
            self->waiting_ = false;
            if (error == http::error::header_limit) {
                self->respond(11, false, http::status::request_header_fields_too_large,
                              "the request's header is larger than " + std::to_string(most_header_bytes) + " bytes\n");
                return;
            }
            if (error) {
                self->end();
                return;
            }
            self->serve(self->parser_->release());
        });
    }

    void shut() override {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    bool waiting() const override { return waiting_; }

  private:
    void end() {
        shut();
        server_->connections.erase(shared_from_this());
    }

    void refuse(const http::request<http::empty_body> &request, http::status status, const std::string &why) {
        respond(request.version(), request.method() == http::verb::head, status, why + "\n");
    }

    void serve(http::request<http::empty_body> request) {
        // Which of two would count is for each reader to decide: a check
        // and what it guards might read different ones.
        if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1) {
            refuse(request, http::status::bad_request, "a request has one Host header and at most one Origin header");
            return;
        }
        const auto origin = request.find(http::field::origin) == request.end()
                                ? std::nullopt
                                : std::optional<std::string>(request[http::field::origin]);
        const std::string target(request.target());
        const std::string refusal = server_->checks->refusal(std::string(request[http::field::host]), origin, target);
        if (!refusal.empty()) {
            refuse(request, http::status::forbidden, refusal);
            return;
        }
        const std::string path = target.substr(0, target.find('?'));
        if (websocket::is_upgrade(request)) {
            if (path != "/ws") {
                refuse(request, http::status::not_found, "no such socket");
                return;
            }
            auto session = std::make_shared<WebSocketSession>(stream_.release_socket(), server_);
            session->number = number;
            server_->connections.insert(session);
            server_->connections.erase(shared_from_this());
            session->run(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            refuse(request, http::status::method_not_allowed, "only GET is served");
            return;
        }
        if (path.compare(0, files_path.size(), files_path) == 0) {
            serve_file(request, path.substr(files_path.size()));
            return;
        }
        const Asset *asset = find_asset(path == "/" ? "/index.html" : path);
        if (asset == nullptr) {
            refuse(request, http::status::not_found, "not found");
            return;
        }
        respond(request.version(), request.method() == http::verb::head, http::status::ok,
                std::string(reinterpret_cast<const char *>(asset->data), asset->size), asset->content_type,
                request.keep_alive());
    }

    // A recording of the panel's, read from its file as it is sent.
    void serve_file(const http::request<http::empty_body> &request, const std::string &escaped) {
        const std::optional<std::string> name = percent_decoded(escaped);
        const std::string file =
            name && server_->events.written_file ? server_->events.written_file(*name) : std::string();
        http::file_body::value_type body;
        beast::error_code error;
        if (!file.empty()) {
            body.open(file.c_str(), beast::file_mode::scan, error);
        }
        if (file.empty() || error) {
            refuse(request, http::status::not_found, "no recording of this panel's by that name");
            return;
        }
        const auto headers = [&](auto &response) {
            response.set(http::field::content_type, "application/octet-stream");
            response.set(http::field::cache_control, "no-store");
            response.set("X-Content-Type-Options", "nosniff");
            response.keep_alive(false);
        };
        const auto done = [self = shared_from_this()](beast::error_code, size_t) { self->end(); };
        if (request.method() == http::verb::head) {
            auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, request.version());
            headers(*response);
            response->content_length(body.size());
            http::async_write(stream_, *response, [done, response](beast::error_code e, size_t n) { done(e, n); });
            return;
        }
        auto response = std::make_shared<http::response<http::file_body>>(
            std::piecewise_construct, std::make_tuple(std::move(body)),
            std::make_tuple(http::status::ok, request.version()));
        headers(*response);
        response->prepare_payload();
        http::async_write(stream_, *response, [done, response](beast::error_code e, size_t n) { done(e, n); });
    }

    // Only what was served is kept alive.
    void respond(unsigned version, bool head, http::status status, std::string body,
                 const std::string &type = "text/plain; charset=utf-8", bool keep_alive = false) {
        auto response = std::make_shared<http::response<http::string_body>>(status, version);
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("X-Frame-Options", "DENY");
        response->body() = std::move(body);
        response->keep_alive(keep_alive);
        response->prepare_payload();
        if (head) {
            response->body().clear();
        }
        http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, size_t) {
            if (error || !response->keep_alive()) {
                self->end();
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Server::State> server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    bool waiting_ = false;
};

} // namespace

void Server::State::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
        if (self->closed) {
            return;
        }
        if (error) {
            // Out of descriptors, the failure repeats at once for as long
            // as it lasts: accepting again straight away would spin.
            self->accept_pause.expires_after(self->limits.accept_pause);
            self->accept_pause.async_wait([self](beast::error_code) {
                if (!self->closed) {
                    self->accept();
                }
            });
            return;
        }
        if (self->make_room()) {
            // A frame's last part must not wait for the page's
            // acknowledgement of its first: the page answers only the
            // whole, which would hold each frame up to the delayed
            // acknowledgement's time-out.
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto session = std::make_shared<HttpSession>(std::move(socket), self);
            session->number = ++self->accepted;
            self->connections.insert(session);
            session->read();
        }
        self->accept();
    });
}

bool Server::State::make_room() {
    if (connections.size() < limits.most_connections) {
        return true;
    }
    std::shared_ptr<Connection> oldest;
    for (const auto &connection : connections) {
        if (connection->waiting() && (!oldest || connection->number < oldest->number)) {
            oldest = connection;
        }
    }
    if (!oldest) {
        return false;
    }
    oldest->shut();
    connections.erase(oldest);
    return true;
}

Server::Server(asio::io_context &context, const ListenAddress &listen, std::string token, ClientEvents events,
               ServerLimits limits)
    : state_(std::make_shared<State>(context, std::move(events), limits)) {
    const tcp::endpoint endpoint(asio::ip::make_address(listen.host), listen.port);
    state_->acceptor.open(endpoint.protocol());
#ifndef _WIN32
    // On Windows the same option would let another program take the port.
    state_->acceptor.set_option(asio::socket_base::reuse_address(true));
#endif
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    state_->checks.emplace(ListenAddress{listen.host, state_->acceptor.local_endpoint().port()}, std::move(token));
    state_->accept();
}

Server::~Server() { close(); }

const RequestChecks &Server::checks() const { return *state_->checks; }

void Server::close() {
    if (state_->closed) {
        return;
    }
    state_->closed = true;
    beast::error_code ignored;
    state_->acceptor.close(ignored);
    state_->accept_pause.cancel();
    const auto connections = state_->connections;
    for (const auto &connection : connections) {
        connection->shut();
    }
    // Each connection holds the state: what the loop never runs again
    // would otherwise keep both.
    state_->connections.clear();
}

} // namespace panel
