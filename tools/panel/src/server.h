// The panel's HTTP and WebSocket server: the page's files at their paths,
// the panel's own WebSocket at /ws, every request checked first.
#pragma once

#include "request_checks.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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
    // Queued behind what is being sent.
    virtual void send_text(std::string text) = 0;
    // Dropped, and false, while anything is still being sent: a slow
    // browser gets fewer frames, never a growing queue.
    virtual bool send_frame(std::vector<uint8_t> frame) = 0;
};

struct ClientEvents {
    std::function<void(Client &)> opened;
    std::function<void(Client &, const std::string &)> message;
    std::function<void(Client &)> closed;
};

class Server {
  public:
    // Binds at once; throws boost::system::system_error when it cannot.
    Server(boost::asio::io_context &context, const ListenAddress &listen, std::string token, ClientEvents events);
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
