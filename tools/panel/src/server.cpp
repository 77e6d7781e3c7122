#include "server.h"

#include "assets.h"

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

// A browser's requests are small; nothing larger is read.
constexpr size_t most_header_bytes = 8192;
constexpr size_t most_message_bytes = 4096;
constexpr auto idle_timeout = std::chrono::seconds(60);
// A browser that vanished without closing (a computer gone to sleep, a
// network lost) answers no ping: after this long it counts as gone, so
// that the card it left running stops.
constexpr auto silent_browser_timeout = std::chrono::seconds(10);

class Connection {
  public:
    virtual ~Connection() = default;
    virtual void shut() = 0;
};

} // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
    State(asio::io_context &context, ClientEvents events) : acceptor(context), events(std::move(events)) {}

    tcp::acceptor acceptor;
    std::optional<RequestChecks> checks;
    ClientEvents events;
    std::set<std::shared_ptr<Connection>> connections;
    bool closed = false;

    void accept();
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
        stream_.expires_after(idle_timeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code error, size_t) {
            if (error) {
                self->shut();
                self->server_->connections.erase(self);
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

  private:
    void serve(http::request<http::empty_body> request) {
        const auto header = [&](http::field field) { return std::string(request[field]); };
        const auto origin = request.find(http::field::origin) == request.end()
                                ? std::nullopt
                                : std::optional<std::string>(header(http::field::origin));
        const std::string target(request.target());
        const std::string refusal =
            server_->checks->refusal(header(http::field::host), origin, target, header(http::field::cookie));
        if (!refusal.empty()) {
            respond(request, http::status::forbidden, "text/plain; charset=utf-8", refusal + "\n", false);
            return;
        }
        const std::string path = target.substr(0, target.find('?'));
        if (websocket::is_upgrade(request)) {
            if (path != "/ws") {
                respond(request, http::status::not_found, "text/plain; charset=utf-8", "no such socket\n", false);
                return;
            }
            auto session = std::make_shared<WebSocketSession>(stream_.release_socket(), server_);
            server_->connections.insert(session);
            server_->connections.erase(shared_from_this());
            session->run(std::move(request));
            return;
        }
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            respond(request, http::status::method_not_allowed, "text/plain; charset=utf-8", "only GET is served\n",
                    false);
            return;
        }
        const Asset *asset = find_asset(path == "/" ? "/index.html" : path);
        if (asset == nullptr) {
            respond(request, http::status::not_found, "text/plain; charset=utf-8", "not found\n", false);
            return;
        }
        respond(request, http::status::ok, asset->content_type,
                std::string(reinterpret_cast<const char *>(asset->data), asset->size), path == "/");
    }

    void respond(const http::request<http::empty_body> &request, http::status status, const std::string &type,
                 std::string body, bool set_token) {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("X-Frame-Options", "DENY");
        if (set_token && !server_->checks->token().empty()) {
            response->set(http::field::set_cookie, std::string(token_cookie) + "=" + server_->checks->token() +
                                                       "; HttpOnly; SameSite=Strict; Path=/");
        }
        const bool head = request.method() == http::verb::head;
        response->body() = std::move(body);
        response->keep_alive(request.keep_alive() && status == http::status::ok);
        response->prepare_payload();
        if (head) {
            response->body().clear();
        }
        http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code error, size_t) {
            if (error || !response->keep_alive()) {
                self->shut();
                self->server_->connections.erase(self);
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<Server::State> server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
};

} // namespace

void Server::State::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
        if (self->closed) {
            return;
        }
        if (!error) {
            auto session = std::make_shared<HttpSession>(std::move(socket), self);
            self->connections.insert(session);
            session->read();
        }
        self->accept();
    });
}

Server::Server(asio::io_context &context, const ListenAddress &listen, std::string token, ClientEvents events)
    : state_(std::make_shared<State>(context, std::move(events))) {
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
    const auto connections = state_->connections;
    for (const auto &connection : connections) {
        connection->shut();
    }
}

} // namespace panel
