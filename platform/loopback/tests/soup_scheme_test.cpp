// A bare libsoup server of listen_soup_server on 127.0.0.1, through real sockets: a request
// answered and its connection closed whatever the client asked, each request finding the socket of
// its own connection, no socket object kept once a connection has closed, and a connection whose
// request stays unfinished closed at its idle or its header deadline; beside it, the secrets.
#include "platform/loopback/soup_scheme.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/loopback/tests/http_test_client.h"
#include "platform/loopback/tests/live_sockets.h"

namespace torvel {
namespace {

// A server whose one handler answers "/peer" with the client port of the socket message_socket
// gives for the request ("none" without one) and anything else with "hello", on a loop thread of
// its own.
class SoupServerOnLoopback {
 public:
  SoupServerOnLoopback(unsigned idle_seconds, unsigned header_seconds)
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    auto listening = listen_soup_server(context_, "127.0.0.1", 0, idle_seconds, header_seconds);
    if (!listening) {
      error_ = listening.error();
      return;
    }
    server_ = listening->server;
    port_ = listening->port;
    soup_server_add_handler(server_, nullptr, &SoupServerOnLoopback::handle, nullptr, nullptr);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~SoupServerOnLoopback() {
    g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    // With the loop thread gone, the server is let go on its context, as libsoup asks.
    g_main_context_push_thread_default(context_);
    if (server_ != nullptr) soup_server_disconnect(server_);
    g_clear_object(&server_);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  const std::string& error() const { return error_; }
  int port() const { return port_; }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
    std::string body = "hello";
    if (std::string_view(path) == "/peer") {
      body = "none";
      if (GSocket* socket = message_socket(msg)) {
        GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
        if (G_IS_INET_SOCKET_ADDRESS(remote))
          body = std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(remote)));
        g_clear_object(&remote);
      }
    }
    set_text_response(msg, SOUP_STATUS_OK, "text/plain", body);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::string error_;
  std::thread thread_;
};

// The local port of a connected client socket.
int client_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
  return ntohs(address.sin_port);
}

TEST(SoupScheme, ARequestIsAnsweredAndItsConnectionClosedEvenWhenKeptAlive) {
  SoupServerOnLoopback served(kLoopbackIdleSeconds, kLoopbackHeaderSeconds);
  ASSERT_EQ(served.error(), "");
  http_test::Reply reply = http_test::request(served.port(), "GET", "/hello");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "hello");
  EXPECT_EQ(reply.headers["connection"], "close");
  EXPECT_EQ(reply.headers["server"], "Torvel");

  // A client that asks to keep its connection alive still has it closed once answered.
  const int fd = http_test::connect_to(served.port());
  ASSERT_GE(fd, 0);
  http_test::send_request(fd, "GET", "/hello", {}, "", /*keep_alive=*/true);
  std::string raw;
  EXPECT_TRUE(http_test::read_to_close(fd, raw)) << "left open: " << raw;
  ::close(fd);
  EXPECT_EQ(http_test::parse_reply(raw).body, "hello");
}

TEST(SoupScheme, EachRequestFindsTheSocketOfItsOwnConnection) {
  SoupServerOnLoopback served(kLoopbackIdleSeconds, kLoopbackHeaderSeconds);
  ASSERT_EQ(served.error(), "");
  // Several connections open at once, asked in the reverse order of their opening.
  constexpr int kOpen = 4;
  int fds[kOpen];
  for (int& fd : fds) {
    fd = http_test::connect_to(served.port());
    ASSERT_GE(fd, 0);
  }
  for (int i = kOpen - 1; i >= 0; --i) {
    http_test::send_request(fds[i], "GET", "/peer", {}, "");
    std::string raw;
    EXPECT_TRUE(http_test::read_to_close(fds[i], raw));
    EXPECT_EQ(http_test::parse_reply(raw).body, std::to_string(client_port(fds[i]))) << "connection " << i;
    ::close(fds[i]);
  }
}

TEST(SoupScheme, ClosedConnectionsLeaveNoSocketObjectBehind) {
  // A connection its client closes before its headers is let go at its header deadline: a short
  // one keeps the wait short.
  SoupServerOnLoopback served(kLoopbackIdleSeconds, 1);
  ASSERT_EQ(served.error(), "");
  http_test::watch_sockets();
  const int before = http_test::live_sockets();
  constexpr int kConnections = 200;
  // Half answered, half closed by their client before sending a byte.
  for (int i = 0; i < kConnections; ++i) {
    if (i % 2 == 0) {
      ASSERT_EQ(http_test::request(served.port(), "GET", "/hello").status, 200);
    } else {
      const int fd = http_test::connect_to(served.port());
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  EXPECT_TRUE(http_test::live_sockets_fall_to(before))
      << http_test::live_sockets() - before << " sockets alive after " << kConnections << " connections";
}

TEST(SoupScheme, AnUnfinishedRequestIsClosedAtItsIdleOrItsHeaderDeadline) {
  // The other deadline is far beyond the client's bound of a minute of silence, so a connection
  // closed within it was closed by the deadline the case names.
  struct Case {
    const char* what;
    unsigned idle_seconds, header_seconds;
  };
  const Case cases[] = {
      {"idle", 1, 600},
      {"headers not whole", 600, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoupServerOnLoopback served(c.idle_seconds, c.header_seconds);
    ASSERT_EQ(served.error(), "");
    const int fd = http_test::connect_to(served.port());
    ASSERT_GE(fd, 0);
    const std::string start = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    std::string raw;
    EXPECT_TRUE(http_test::read_to_close(fd, raw));
    ::close(fd);
    EXPECT_EQ(raw.find("hello"), std::string::npos) << raw;
    // The server goes on serving whole requests.
    EXPECT_EQ(http_test::request(served.port(), "GET", "/hello").body, "hello");
  }
}

TEST(SoupScheme, SecretsAreRandomHexAndMatchOnlyWhole) {
  const std::string token = random_token();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_NE(random_token(), token);
  struct Case {
    std::string_view candidate, secret;
    bool same;
  };
  const Case cases[] = {
      {"abc", "abc", true},   {"abd", "abc", false}, {"ab", "abc", false},
      {"abcd", "abc", false}, {"", "", false},       {"abc", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_secret(c.candidate, c.secret), c.same) << c.candidate << " / " << c.secret;
  }
}

}  // namespace
}  // namespace torvel
