// What every request to the panel must show before it is served. The
// panel drives a card and writes files, so a page of another site must not
// reach it: not by a cross-site request (its Origin is foreign), not by
// DNS rebinding (its Host names the attacker's domain), and, on an address
// others can reach, not without the token printed at start. The token
// guards the WebSocket, which is what drives the card, and the recordings
// under /files/; the page's own files hold nothing of the card's and need
// none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace panel {

// Where the recordings the panel wrote are served, by their names in its
// folder.
inline const std::string files_path = "/files/";

struct ListenAddress {
    std::string host; // an IP address, IPv6 without brackets
    uint16_t port = 0;
};

// "ADDR:PORT" with a numeric IPv4 address or "localhost", or "[IPV6]:PORT";
// empty when it is not that.
std::optional<ListenAddress> parse_listen(const std::string &text);

bool is_loopback(const std::string &address);

class RequestChecks {
  public:
    // token is empty on a loopback address, where none is asked for.
    RequestChecks(const ListenAddress &bound, std::string token);

    // The reason for refusing a request with these headers and this target
    // ("/path?query"), empty when it may be served.
    std::string refusal(const std::string &host, const std::optional<std::string> &origin,
                        const std::string &target) const;

    const std::string &token() const { return token_; }
    uint16_t port() const { return bound_.port; }
    // Listening on 0.0.0.0 or ::.
    bool on_every_address() const;
    // The page's address as printed, with the token when there is one; on
    // every address, the loopback one.
    std::string page_address() const;

  private:
    bool host_allowed(const std::string &host) const;

    ListenAddress bound_;
    std::string token_;
};

// At most the first 64 bytes of something a request sent, for a message:
// an answer never repeats a whole request.
std::string excerpt(const std::string &text);

// A URL path's %XX escapes decoded; empty when one is malformed.
std::optional<std::string> percent_decoded(const std::string &text);

// A token of 128 random bits in hex.
std::string new_token();

} // namespace panel
