// The panel's server against clients that would exhaust it: headers too
// large or doubled, connections that send nothing, more of them than it
// takes, a WebSocket client that sends and never reads, and (POSIX) no
// descriptor left to accept with.
#include "server.h"

#include "temp_folder.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace panel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A server on its own thread, on a port the system chose.
class RunningServer {
  public:
    // Without an opened handler the whole set is replaced by three that do nothing, so a caller
    // with any handler of its own must also give opened.
    explicit RunningServer(const ServerLimits &limits, ClientEvents events = {}) {
        if (!events.opened) {
            events = {[](Client &) {}, [](Client &, const std::string &) {}, [](Client &) {}};
        }
        // Built before the thread starts, so the server's handlers first run once it is complete.
        // Port 0 lets the system pick a free port, which port() then reports.
        server_.emplace(context_, ListenAddress{"127.0.0.1", 0}, "", std::move(events), limits);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~RunningServer() {
        // Closing is posted so that it runs on the thread that runs the server's handlers, not
        // beside them. The stop is needed as well, since the work guard would keep run() from
        // returning.
        asio::post(context_, [this] {
            server_->close();
            context_.stop();
        });
        // The members may go only after run() has returned; destroying a thread still joinable
        // would also end the process.
        thread_.join();
    }
    uint16_t port() const { return server_->checks().port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  private:
    asio::io_context context_;
    // Keeps run() going while no handler is pending.
    asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(context_);
    std::optional<Server> server_;
    std::thread thread_;
};

struct Reply {
    std::string bytes;
    // True when the read ended by itself, false when the time ran out first.
    bool closed = false;
};

// A client connection of the test's own, its socket made at once.
class Connection {
  public:
    explicit Connection(uint16_t port, bool connect_now = true) : socket_(context_), port_(port) {
        // Opened even when connecting is put off, so that the socket has its descriptor from here
        // on.
        socket_.open(tcp::v4());
        if (connect_now) {
            connect();
        }
    }
    void connect() { socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_)); }
    void send(const std::string &bytes) { asio::write(socket_, asio::buffer(bytes)); }
    // What the server sends until it closes the connection or the time
    // passes.
    Reply read_for(std::chrono::milliseconds time) {
        Reply reply;
        // Without a completion condition this read ends only on an error, such as the end of the
        // stream, so its handler running in time means the connection is gone.
        asio::async_read(socket_, asio::dynamic_buffer(reply.bytes),
                         [&](boost::system::error_code, size_t) { reply.closed = true; });
        // A context that ran out of work stays stopped, and a second read_for would return at once
        // without this.
        context_.restart();
        context_.run_for(time);
        if (!reply.closed) {
            // The pending read still refers to the local reply, so it is cancelled and its handler
            // run before returning. That handler sets closed too, which is why it is set back to
            // false afterwards.
            socket_.cancel();
            context_.restart();
            context_.run();
            reply.closed = false;
        }
        return reply;
    }

  private:
    asio::io_context context_;
    tcp::socket socket_;
    uint16_t port_;
};

// Each of more_headers must bring its own line end. Connection: close asks the server to close
// after its reply, so read_for need not wait out its time.
std::string get(const std::string &host, const std::string &more_headers = "") {
    return "GET / HTTP/1.1\r\nHost: " + host + "\r\n" + more_headers + "Connection: close\r\n\r\n";
}

// A reply without a line end comes back whole, so an empty one compares as empty instead of
// throwing.
std::string status_line(const std::string &reply) { return reply.substr(0, reply.find('\r')); }

TEST(Server, AnswersAHeaderTooLargeWith431) {
    const RunningServer server({});
    Connection connection(server.port());
    connection.send(get(server.host(), "X-Padding: " + std::string(9000, 'a') + "\r\n"));
    const Reply reply = connection.read_for(5s);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ("HTTP/1.1 431 Request Header Fields Too Large", status_line(reply.bytes)) << reply.bytes;
}

TEST(Server, RefusesTwoHostOrTwoOriginHeaders) {
    const RunningServer server({});
    const std::string origin = "Origin: http://" + server.host() + "\r\n";
    const struct {
        const char *what;
        std::string request;
        const char *status;
    } cases[] = {
        {"one Host", get(server.host()), "HTTP/1.1 200 OK"},
        {"one Host and its Origin", get(server.host(), origin), "HTTP/1.1 200 OK"},
        {"the Host twice", get(server.host(), "Host: " + server.host() + "\r\n"), "HTTP/1.1 400 Bad Request"},
        {"another Host after it", get(server.host(), "Host: rebound.example\r\n"), "HTTP/1.1 400 Bad Request"},
        {"two Origins", get(server.host(), origin + "Origin: http://other.example\r\n"), "HTTP/1.1 400 Bad Request"},
    };
    for (const auto &c : cases) {
        Connection connection(server.port());
        connection.send(c.request);
        const Reply reply = connection.read_for(5s);
        EXPECT_EQ(c.status, status_line(reply.bytes)) << c.what;
    }
}

TEST(Server, ClosesAConnectionThatSendsNoRequestInTime) {
    ServerLimits limits;
    limits.request_timeout = 200ms;
    const RunningServer server(limits);
    Connection connection(server.port());
    const Reply reply = connection.read_for(5s);
    EXPECT_TRUE(reply.closed);
    // The connection ends without any reply, not even an error status.
    EXPECT_EQ("", reply.bytes);
}

TEST(Server, MakesRoomByClosingTheOldestConnectionWithoutARequest) {
    ServerLimits limits;
    limits.most_connections = 3;
    const RunningServer server(limits);
    Connection first(server.port());
    Connection second(server.port());
    Connection third(server.port());
    Connection fourth(server.port());
    fourth.send(get(server.host()));
    // Read first: this reply shows that the server has taken the fourth connection, so room must
    // have been made before the others are looked at.
    EXPECT_EQ("HTTP/1.1 200 OK", status_line(fourth.read_for(5s).bytes));
    EXPECT_TRUE(first.read_for(5s).closed);
    // A short wait is enough here, as the first connection's closing has already been seen; false
    // means still open when the time ran out.
    EXPECT_FALSE(second.read_for(100ms).closed);
    EXPECT_FALSE(third.read_for(100ms).closed);
}

// Every message it sends is answered with 16 KiB that it never takes.
TEST(Server, ClosesAWebSocketClientThatSendsAndNeverReads) {
    ServerLimits limits;
    // Room for four answers of 16 KiB. The system's socket buffers take some before the queue
    // grows, so the test writes until an error instead of counting messages.
    limits.most_queued_text_bytes = 64 * 1024;
    // Set on the server's thread and read on this one; declared before the server so that it
    // outlives the handler that refers to it.
    std::atomic<bool> closed{false};
    const RunningServer server(
        limits,
        {[](Client &) {}, [](Client &client, const std::string &) { client.send_text(std::string(16 * 1024, 'r')); },
         [&](Client &) { closed = true; }});
    asio::io_context context;
    boost::beast::websocket::stream<tcp::socket> socket(context);
    socket.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
    socket.handshake(server.host(), "/ws");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    boost::system::error_code error;
    size_t sent = 0;
    while (!error && std::chrono::steady_clock::now() < deadline) {
        socket.write(asio::buffer(std::string("hello")), error);
        sent += error ? 0 : 1;
    }
    EXPECT_TRUE(error) << "the server still took messages after " << sent;
    // The write can fail here before the server's closed handler has run, so the flag gets the
    // rest of the same deadline.
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(closed);
}

// The recordings the panel wrote, by their names in its folder; nothing
// else, however the name is spelt.
TEST(Server, ServesTheFilesThePanelWroteAndNoOthers) {
    const std::filesystem::path folder = ::test::make_temp_folder("panel-files");
    std::filesystem::create_directories(folder / "day one");
    // 4 + 70000 + 3 = 70007 bytes, more than 64 KiB, with a marked start and end so that a cut or
    // shifted body shows.
    const std::string contents = std::string("RIFF") + std::string(70000, '\x01') + "end";
    std::ofstream(folder / "day one" / "e (2).wav", std::ios::binary) << contents;
    std::ofstream(folder / "other.wav", std::ios::binary) << "not the panel's";
    const std::string written = (folder / "day one" / "e (2).wav").u8string();
    // The last handler knows one name only, so other.wav must be refused although it lies in the
    // same folder.
    ClientEvents events = {[](Client &) {}, [](Client &, const std::string &) {}, [](Client &) {},
                           [&](const std::string &name) { return name == "day one/e (2).wav" ? written : ""; }};
    const RunningServer server({}, events);
    const auto ask = [&](const std::string &method, const std::string &target) {
        Connection connection(server.port());
        connection.send(method + " " + target + " HTTP/1.1\r\nHost: " + server.host() +
                        "\r\nConnection: close\r\n\r\n");
        return connection.read_for(5s).bytes;
    };
    // %20 is a space, %28 and %29 are the parentheses: the target decodes to "day one/e (2).wav".
    const std::string reply = ask("GET", "/files/day%20one/e%20%282%29.wav");
    EXPECT_EQ("HTTP/1.1 200 OK", status_line(reply));
    // Must stop the test on failure: with a shorter reply the subtraction below would wrap around
    // and substr would throw.
    ASSERT_LT(contents.size(), reply.size());
    EXPECT_EQ(contents, reply.substr(reply.size() - contents.size()));
    EXPECT_NE(std::string::npos, reply.find("Content-Type: application/octet-stream")) << reply.substr(0, 300);
    // The parentheses stand unescaped this time, and the name must still match. HEAD gives the
    // length, 70007, but none of the contents.
    const std::string head = ask("HEAD", "/files/day%20one/e%20(2).wav");
    EXPECT_EQ("HTTP/1.1 200 OK", status_line(head));
    EXPECT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(contents.size()))) << head;
    EXPECT_EQ(std::string::npos, head.find("RIFF")) << head;
    // In turn: a file the panel did not write, a way to it through the parent folder, an escape
    // cut short, no name, and the known name with an escaped slash and a zero byte after it.
    for (const char *other : {"/files/other.wav", "/files/day%20one/../other.wav", "/files/day%2", "/files/",
                              "/files/day%20one%2Fe%20(2).wav%00"}) {
        EXPECT_EQ("HTTP/1.1 404 Not Found", status_line(ask("GET", other))) << other;
    }
    std::filesystem::remove_all(folder);
}

#if !defined(_WIN32) && !defined(CORVANE_CHECKS_TYPES_THROUGH_DESCRIPTORS)
// Out of descriptors, a server that accepts again at once spins on the
// same failure; it pauses, and serves the waiting connection once there
// are descriptors again.
TEST(Server, PausesAcceptingWhileOutOfDescriptors) {
    const RunningServer server({});
    // The socket is made while descriptors can still be had; connecting it later needs no new one.
    Connection waiting(server.port(), false);
    // Every descriptor below the lowest free one is taken: a limit there
    // leaves none to accept with.
    const int lowest_free = dup(STDERR_FILENO);
    ASSERT_NE(-1, lowest_free);
    close(lowest_free);
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    rlimit low = saved;
    // The limit is one above the highest number allowed: if 9 is the lowest free, a limit of 9
    // allows 0 to 8, all in use. The hard limit stays, so the soft one can be raised again.
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    // Succeeds without an accept, because the system completes connections into the listening
    // socket's queue.
    waiting.connect();
    rusage before{};
    // Counts the CPU time of all threads in the process; this one sleeps in between, so a spinning
    // server thread would stand out.
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Restored before the request is sent, since the server needs a descriptor to accept the
    // waiting connection.
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    waiting.send(get(server.host()));
    const auto cpu = [](const rusage &usage) {
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    // A thread that spins would use close to a full second; 0.3 leaves room for ordinary work.
    EXPECT_GT(0.3, cpu(after) - cpu(before)) << "seconds of CPU in a second without descriptors";
    EXPECT_EQ("HTTP/1.1 200 OK", status_line(waiting.read_for(5s).bytes));
}
#endif

} // namespace
} // namespace panel
