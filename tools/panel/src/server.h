// The panel's HTTP and WebSocket server: the page's files at their paths,
// the panel's own WebSocket at /ws, every request checked first.
#pragma once

#include "request_checks.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace panel {

// One browser's WebSocket, as the panel sees it; used on the server's
// thread only.
class Client {
  public:
    virtual ~Client() = default;
    // Queued behind what is being sent. A client that falls further behind
    // than ServerLimits::most_queued_text_bytes is closed.
    virtual void send_text(std::string text) = 0;
    // Dropped, and false, while anything is still being sent: a slow
    // browser gets fewer frames, never a growing queue.
    virtual bool send_frame(std::vector<uint8_t> frame) = 0;
};

struct ClientEvents {
    std::function<void(Client &)> opened;
    std::function<void(Client &, const std::string &)> message;
    std::function<void(Client &)> closed;
    // The path of the file that "/files/NAME" names, NAME decoded: one the
    // panel wrote, nothing else; empty for any other name.
    std::function<std::string(const std::string &name)> written_file = {};
};

// What any local process may take of the server, so that none can exhaust
// it: each is far beyond what browsers need.
struct ServerLimits {
    // Connections open at once, well within the descriptors a process has
    // (1,024 by default on Linux); beyond it the oldest that has not sent
    // its request yet is closed, or else the new one.
    size_t most_connections = 256;
    // For a request's header to arrive, also between the requests of a
    // connection kept alive.
    std::chrono::milliseconds request_timeout{10000};
    // Text a WebSocket client has not taken yet.
    size_t most_queued_text_bytes = 256 * 1024;
    // Before accepting again when accepting failed, such as for want of
    // descriptors.
    std::chrono::milliseconds accept_pause{100};
};

class Server {
  public:
    // Binds at once; throws boost::system::system_error when it cannot.
    Server(boost::asio::io_context &context, const ListenAddress &listen, std::string token, ClientEvents events,
           ServerLimits limits = {});
    ~Server();

    // With the port the system chose for port 0.
    const RequestChecks &checks() const;
    // Closes the listener and every connection.
    void close();

    // The listener and connections, shared with the handlers in flight.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace panel
