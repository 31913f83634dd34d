// What the loopback HTTP shell decides without libsoup: the address it may listen on, whether a
// request may reach anything, and the wire form of one server-sent event.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace torvel {

struct LoopbackEndpoint {
  std::string host;  // an IP literal, without brackets
  int port = 0;
};

// "127.0.0.1:0", "[::1]:8080". Fails, saying why, for a host that is not a loopback IP literal
// (names such as "localhost" included) and for a port that is not a number from 0 to 65535.
tl::expected<LoopbackEndpoint, std::string> parse_loopback_endpoint(std::string_view address);

// The per-run secret and the server's own origin.
class HttpAccess {
 public:
  struct Request {
    std::optional<std::string> origin;  // the Origin header, when sent
    std::string token_header;           // X-Torvel-Token
    std::string cookie_header;          // Cookie
    std::string query;                  // the raw query of the address
  };

  HttpAccess() = default;
  // `port` names the cookie: browsers share cookies between the ports of one host.
  HttpAccess(std::string token, std::string origin, int port);

  // True when the request carries the token (header, cookie or query key "t") and either names no
  // Origin or exactly this server's. With no token set, nothing is allowed.
  bool allows(const Request& request) const;
  bool token_in_query(std::string_view query) const;
  // The Set-Cookie value that lets the page's later requests carry the token.
  std::string set_cookie_value() const;
  const std::string& token() const { return token_; }

 private:
  bool matches(std::string_view candidate) const;

  std::string token_;
  std::string origin_;
  std::string cookie_name_;
};

// "event: NAME\ndata: ...\n\n", the payload split at its line breaks into one data line each, so
// that the page reads back exactly the payload.
std::string server_sent_event(std::string_view name, std::string_view payload);

}  // namespace torvel
