// A small blocking HTTP/1.1 client over a loopback socket for the loopback servers' tests: one
// request per connection ("Connection: close", unless it is to be kept alive as a browser keeps
// it), or an open stream read until a text arrives. The Host header is "127.0.0.1" unless the
// request names its own. Beside it, the count of the process's open descriptors.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace torvel::http_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// The descriptors this process has open (with the one that reads them).
inline int open_descriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

inline int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void send_request(int fd, const std::string& method, const std::string& target, const Headers& headers,
                         const std::string& body, bool keep_alive = false) {
  std::string text = method + " " + target + " HTTP/1.1\r\n" + (keep_alive ? "" : "Connection: close\r\n");
  bool chunked = false;
  bool host = false;
  for (const auto& [name, value] : headers) {
    text += name + ": " + value + "\r\n";
    chunked = chunked || name == "Transfer-Encoding";
    host = host || name == "Host";
  }
  if (!host) text += "Host: 127.0.0.1\r\n";
  if (!chunked && (!body.empty() || method == "POST"))
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads what arrives until `until` returns true or the peer closes; false after `bound_ms` of
// silence, a bound for a broken server, not a timing being tested.
template <class Until>
bool read_until(int fd, std::string& received, Until until, int bound_ms = 60000) {
  char buffer[65536];
  while (!until(received)) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, bound_ms) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return until(received);
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes (an end or a reset), true then; false after `bound_ms` of silence.
inline bool read_to_close(int fd, std::string& received, int bound_ms = 60000) {
  char buffer[65536];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, bound_ms) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    received.append(buffer, static_cast<std::size_t>(n));
  }
}

inline std::string unchunk(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const std::size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) break;
    const std::size_t size = std::stoul(std::string(body.substr(0, line_end)), nullptr, 16);
    if (size == 0) break;
    out += body.substr(line_end + 2, size);
    body.remove_prefix(std::min(body.size(), line_end + 2 + size + 2));
  }
  return out;
}

inline Reply parse_reply(const std::string& raw) {
  Reply reply;
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::size_t at = raw.find("\r\n") + 2;
  while (at < head_end) {
    const std::size_t end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = end + 2;
  }
  reply.body = raw.substr(head_end + 4);
  if (reply.headers["transfer-encoding"] == "chunked") reply.body = unchunk(reply.body);
  return reply;
}

inline Reply request(int port, const std::string& method, const std::string& target, const Headers& headers = {},
                     const std::string& body = "") {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  send_request(fd, method, target, headers, body);
  std::string raw;
  read_until(fd, raw, [](const std::string&) { return false; });
  ::close(fd);
  return parse_reply(raw);
}

}  // namespace torvel::http_test
