// The loopback HTTP shell's access rules and event framing.
#include "platform/http_shell/http_access.h"

#include <arpa/inet.h>

#include <charconv>

#include "platform/loopback/soup_scheme.h"

namespace torvel {

namespace {

bool loopback_literal(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The value of `key` in a "k=v&k=v" query or a "k=v; k=v" cookie header, taken as sent.
std::optional<std::string_view> field(std::string_view text, std::string_view key, char separator) {
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    std::string_view part = text.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // The size test keeps the index in range, and the '=' test stops key "t" from matching a part
    // such as "token=x". The first match wins when a key is repeated.
    if (part.size() > key.size() && part.starts_with(key) && part[key.size()] == '=') {
      return part.substr(key.size() + 1);
    }
    // Needed to end the loop: npos + 1 wraps to 0, which would remove nothing from the text.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

tl::expected<LoopbackEndpoint, std::string> parse_loopback_endpoint(std::string_view address) {
  // The last colon splits the address, so "[::1]:8080" gives host "[::1]" and port "8080".
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return tl::make_unexpected("the address " + std::string(address) + " has no port (expected 127.0.0.1:PORT)");
  }
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  LoopbackEndpoint endpoint{std::string(host), 0};
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), endpoint.port);
  // The number must use up the whole text, so "80x" fails. "-1" parses and is caught by the range
  // test.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || endpoint.port < 0 ||
      endpoint.port > 65535) {
    return tl::make_unexpected("the port of " + std::string(address) + " is not a number from 0 to 65535");
  }
  if (!loopback_literal(endpoint.host)) {
    return tl::make_unexpected("refusing to listen on " + std::string(address) +
                               ": only a loopback address (127.0.0.1, ::1) is allowed");
  }
  return endpoint;
}

HttpAccess::HttpAccess(std::string token, std::string origin, int port)
    : token_(std::move(token)), origin_(std::move(origin)), cookie_name_("torvel_token_" + std::to_string(port)) {}

bool HttpAccess::matches(std::string_view candidate) const { return same_secret(candidate, token_); }

bool HttpAccess::token_in_query(std::string_view query) const {
  auto value = field(query, "t", '&');
  return value && matches(*value);
}

bool HttpAccess::allows(const Request& request) const {
  // A foreign origin is refused even with the right token, while a request without the header goes
  // on to the token checks.
  if (request.origin && *request.origin != origin_) return false;
  if (matches(request.token_header)) return true;
  // A wrong cookie does not end the search. One left from an earlier run on the same port still
  // lets the new token in the query through.
  if (auto cookie = field(request.cookie_header, cookie_name_, ';'); cookie && matches(*cookie)) return true;
  return token_in_query(request.query);
}

std::string HttpAccess::set_cookie_value() const {
  return cookie_name_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string server_sent_event(std::string_view name, std::string_view payload) {
  std::string out = "event: " + std::string(name) + "\n";
  // The body runs at least once, so an empty payload still gets one data line. "a\nb" becomes
  // "data: a" and "data: b", and a final line break yields one more, empty, data line.
  for (;;) {
    const std::size_t end = payload.find('\n');
    std::string_view line = payload.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out += "data: ";
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    payload.remove_prefix(end + 1);
  }
  out += '\n';
  return out;
}

}  // namespace torvel
