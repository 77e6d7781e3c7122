#include "request_checks.h"

#include <boost/asio/ip/address.hpp>

#include <random>

namespace panel {

namespace {

std::optional<boost::asio::ip::address> address_of(const std::string &text) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    if (error) {
        return std::nullopt;
    }
    return address;
}

// "name:port" into its two parts, "[v6]:port" without the brackets.
bool split_host(const std::string &text, std::string &name, std::string &port) {
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        name = text.substr(1, close - 1);
        port = text.substr(close + 2);
        return true;
    }
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
        return false;
    }
    name = text.substr(0, colon);
    port = text.substr(colon + 1);
    return true;
}

std::optional<uint16_t> port_number(const std::string &text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long value = std::stoul(text);
    return value <= 65535 ? std::optional<uint16_t>(static_cast<uint16_t>(value)) : std::nullopt;
}

std::string lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Compares every character, so that the time taken tells nothing of how
// much of a guess was right.
bool same_secret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// The value of name in "a=1&name=2".
std::optional<std::string> field(const std::string &text, const std::string &name) {
    constexpr char separator = '&';
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string part = text.substr(at, end - at);
        const size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? "" : part.substr(first);
        if (part.compare(0, name.size() + 1, name + "=") == 0) {
            return part.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<ListenAddress> parse_listen(const std::string &text) {
    std::string name, port;
    if (!split_host(text, name, port)) {
        return std::nullopt;
    }
    const auto number = port_number(port);
    if (!number) {
        return std::nullopt;
    }
    if (lower(name) == "localhost") {
        name = "127.0.0.1";
    }
    const auto address = address_of(name);
    if (!address) {
        return std::nullopt;
    }
    return ListenAddress{address->to_string(), *number};
}

bool is_loopback(const std::string &address) {
    const auto parsed = address_of(address);
    return parsed && parsed->is_loopback();
}

RequestChecks::RequestChecks(const ListenAddress &bound, std::string token) : bound_(bound), token_(std::move(token)) {}

bool RequestChecks::host_allowed(const std::string &host) const {
    std::string name, port;
    if (!split_host(host, name, port) || port_number(port) != bound_.port) {
        return false;
    }
    // Only addresses, and localhost on loopback: a rebinding attack's Host
    // is always a domain name of the attacker's.
    if (lower(name) == "localhost") {
        return is_loopback(bound_.host);
    }
    const auto address = address_of(name);
    if (!address) {
        return false;
    }
    const auto bound = address_of(bound_.host);
    return bound->is_unspecified() ? true : *address == *bound || (bound->is_loopback() && address->is_loopback());
}

std::string RequestChecks::refusal(const std::string &host, const std::optional<std::string> &origin,
                                   const std::string &target) const {
    if (!host_allowed(host)) {
        return "the Host header '" + excerpt(host) + "' is not an address of this panel";
    }
    if (origin && lower(*origin) != "http://" + lower(host)) {
        return "requests from the page of another site ('" + excerpt(*origin) + "') are refused";
    }
    const size_t query = target.find('?');
    const std::string path = target.substr(0, query);
    if (!token_.empty() && (path == "/ws" || path.compare(0, files_path.size(), files_path) == 0)) {
        const auto given = query == std::string::npos ? std::nullopt : field(target.substr(query + 1), "token");
        if (!(given && same_secret(*given, token_))) {
            return "this panel asks for the token it printed at start";
        }
    }
    return {};
}

bool RequestChecks::on_every_address() const { return address_of(bound_.host)->is_unspecified(); }

std::string RequestChecks::page_address() const {
    const bool v6 = bound_.host.find(':') != std::string::npos;
    // Browsers refuse the unspecified address itself; this computer's own
    // loopback address is served on it.
    std::string host = bound_.host;
    if (on_every_address()) {
        host = v6 ? "::1" : "127.0.0.1";
    }
    std::string address = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound_.port) + "/";
    if (!token_.empty()) {
        address += "?token=" + token_;
    }
    return address;
}

std::string excerpt(const std::string &text) {
    constexpr size_t most_bytes = 64;
    if (text.size() <= most_bytes) {
        return text;
    }
    // Cut between characters, so that what is shown stays UTF-8.
    size_t end = most_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::optional<std::string> percent_decoded(const std::string &text) {
    std::string decoded;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            decoded += text[at];
            continue;
        }
        const std::string digits = text.substr(at + 1, 2);
        if (digits.size() != 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return std::nullopt;
        }
        decoded += static_cast<char>(std::stoi(digits, nullptr, 16));
        at += 2;
    }
    return decoded;
}

std::string new_token() {
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 8; ++i) {
        const unsigned value = random();
        for (int shift = 0; shift < 16; shift += 4) {
            token += digits[(value >> shift) & 0xF];
        }
    }
    return token;
}

} // namespace panel
