// The media element's loopback address through real sockets: what is refused before any handler
// runs (a refused body never read), a request handed on exactly as the custom scheme hands it with
// the handler's ranged answer sent as given, a streamed body arriving whole, no socket object kept
// once a connection has closed, and an answer given after the server stopped.
#include "platform/gtk_shell/loopback_scheme_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/loopback/tests/http_test_client.h"
#include "platform/loopback/tests/live_sockets.h"
#include "platform/shell/tests/pattern_body.h"

namespace torvel {
namespace {

using http_test::Headers;

const std::string kClip = "0123456789abcdef";
constexpr std::uint64_t kManyPieces = 3 * kBodyChunkBytes + 17;

class LoopbackSchemeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = LoopbackSchemeServer::start("media", [this]() -> SchemeHandler {
      if (!registered_) return {};
      return [this](SchemeRequest request, SchemeResponder responder) {
        answer(std::move(request), std::move(responder));
      };
    });
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    port_ = server_->port();
    host_ = "127.0.0.1:" + std::to_string(port_);
    secret_ = server_->base().substr(server_->base().rfind('/') + 1);
    ASSERT_EQ(server_->base(), "http://" + host_ + "/" + secret_);
    ASSERT_TRUE(std::regex_match(secret_, std::regex("[0-9a-f]{64}"))) << secret_;
  }

  // Like the media scheme: ranges answered by the handler itself, from another thread, after it
  // has returned. "/whole" answers whole whatever was asked, "/big" streams many pieces, "/held"
  // keeps its responder for the test to answer.
  void answer(SchemeRequest request, SchemeResponder responder) {
    {
      std::lock_guard<std::mutex> lock(seen_mutex_);
      seen_.push_back(request);
    }
    if (request.path == "/held") {
      held_.set_value(std::move(responder));
      return;
    }
    std::thread([request = std::move(request), responder = std::move(responder)]() mutable {
      if (request.path == "/big") {
        return responder.respond(
            SchemeResponse{200, {}, {}, std::make_shared<shell_test::PatternBody>(kManyPieces)});
      }
      for (const auto& [name, value] : request.headers) {
        int first = 0, last = 0;
        if (request.path != "/whole" && name == "Range" &&
            std::sscanf(value.c_str(), "bytes=%d-%d", &first, &last) == 2) {
          return responder.respond(SchemeResponse{
              206,
              {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/16"},
               {"Content-Type", "video/mp4"}},
              Bytes(kClip.begin() + first, kClip.begin() + last + 1)});
        }
      }
      responder.respond(SchemeResponse{200, {{"Content-Type", "video/mp4"}}, Bytes(kClip.begin(), kClip.end())});
    }).detach();
  }

  http_test::Reply get(const std::string& target, Headers headers = {}, const std::string& method = "GET") {
    headers.emplace_back("Host", host_);
    return http_test::request(port_, method, target, headers, method == "POST" ? "{}" : "");
  }

  std::vector<SchemeRequest> seen() {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    return seen_;
  }

  std::unique_ptr<LoopbackSchemeServer> server_;
  int port_ = 0;
  std::string host_, secret_;
  std::atomic<bool> registered_{true};
  std::mutex seen_mutex_;
  std::vector<SchemeRequest> seen_;
  std::promise<SchemeResponder> held_;
};

TEST_F(LoopbackSchemeServerTest, RefusesOtherHostsSecretsPathsAndMethodsWithoutCallingTheHandler) {
  struct Case {
    std::string method, target, host;
    int status;
  };
  const std::string media = "/" + secret_ + "/media/1";
  const std::string wrong(64, '0');
  const std::vector<Case> cases = {
      // A name rebound to 127.0.0.1 carries its own name, or no port, in Host.
      {"GET", media, "evil.example:" + std::to_string(port_), 403},
      {"GET", media, "localhost:" + std::to_string(port_), 403},
      {"GET", media, "127.0.0.1", 403},
      {"GET", media, "127.0.0.1:" + std::to_string(port_ + 1), 403},
      {"GET", "/media/1", host_, 403},
      {"GET", "/" + wrong + "/media/1", host_, 403},
      {"GET", "/" + secret_.substr(1) + "/media/1", host_, 403},
      {"GET", "/" + secret_ + "x/media/1", host_, 403},
      {"GET", "/media/1?t=" + secret_, host_, 403},
      {"GET", "/", host_, 403},
      {"POST", "/" + wrong + "/media/1", host_, 403},
      {"GET", "/" + secret_, host_, 404},
      {"GET", "/" + secret_ + "/", host_, 404},
      {"GET", "/" + secret_ + "/media", host_, 404},
      {"GET", "/" + secret_ + "/thumb/1", host_, 404},
      {"GET", "/" + secret_ + "/mediax/1", host_, 404},
      {"POST", media, host_, 405},
      {"PUT", media, host_, 405},
      {"DELETE", media, host_, 405},
      {"OPTIONS", media, host_, 405},
  };
  for (const Case& c : cases) {
    auto reply = http_test::request(port_, c.method, c.target, {{"Host", c.host}}, c.method == "POST" ? "{}" : "");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " Host: " << c.host;
  }
  EXPECT_TRUE(seen().empty());

  EXPECT_EQ(get(media).status, 200);
  EXPECT_EQ(seen().size(), 1u);
  // With no handler registered for the scheme, the right address finds nothing.
  registered_ = false;
  EXPECT_EQ(get(media).status, 404);
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(LoopbackSchemeServerTest, ARequestWithoutTheSecretHasItsConnectionClosedWithItsBodyUnread) {
  // A body of 1 GiB announced and 64 KiB of it sent: the answer cannot wait for the rest.
  const std::string some_body(64 << 10, 'x');
  for (const std::string& target : {"/" + std::string(64, '0') + "/media/1", std::string("/media/1")}) {
    const int fd = http_test::connect_to(port_);
    const std::string head =
        "GET " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 1073741824\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    (void)::send(fd, some_body.data(), some_body.size(), MSG_NOSIGNAL);
    std::string raw;
    EXPECT_TRUE(http_test::read_to_close(fd, raw)) << target << " left open: " << raw;
    EXPECT_EQ(http_test::parse_reply(raw).status, 403) << target;
    ::close(fd);
  }
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(get("/" + secret_ + "/media/1").status, 200);
}

TEST_F(LoopbackSchemeServerTest, HandsTheRequestOnRawWithItsRangeAndSendsTheAnswerAsGiven) {
  auto ranged = get("/" + secret_ + "/media/%20%2F1/x?max=200&v=3", {{"Range", "bytes=2-5"}});
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, "2345");
  EXPECT_EQ(ranged.headers["content-range"], "bytes 2-5/16");
  EXPECT_EQ(ranged.headers["content-length"], "4");
  EXPECT_EQ(ranged.headers["content-type"], "video/mp4");
  EXPECT_EQ(ranged.headers.count("access-control-allow-origin"), 0u);
  ASSERT_EQ(seen().size(), 1u);
  const SchemeRequest first = seen()[0];
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.path, "/%20%2F1/x");
  EXPECT_EQ(first.query, "max=200&v=3");
  EXPECT_THAT(first.headers, ::testing::Contains(std::pair<std::string, std::string>("Range", "bytes=2-5")));

  // A whole answer to a ranged request goes out whole: libsoup does not cut it down.
  auto whole = get("/" + secret_ + "/media/whole", {{"Range", "bytes=0-0"}});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, kClip);
  EXPECT_EQ(whole.headers.count("content-range"), 0u);

  auto head = get("/" + secret_ + "/media/7", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["content-length"], "16");
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(seen().back().method, "HEAD");
  EXPECT_EQ(seen().back().path, "/7");
  EXPECT_EQ(seen().back().query, "");
}

TEST_F(LoopbackSchemeServerTest, StreamsABodyOfManyPiecesWhole) {
  auto streamed = get("/" + secret_ + "/media/big");
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.headers["content-length"], std::to_string(kManyPieces));
  EXPECT_TRUE(streamed.body == shell_test::pattern_text(kManyPieces))
      << "body of " << streamed.body.size() << " bytes";
}

TEST_F(LoopbackSchemeServerTest, AConnectionThatHasClosedLeavesNoSocketObjectBehind) {
  http_test::watch_sockets();
  constexpr int kConnections = 300;
  // Answered by the handler's thread, and refused at the headers for a wrong secret.
  for (int i = 0; i < kConnections; ++i) {
    const bool answered = i % 2 == 0;
    ASSERT_EQ(get("/" + (answered ? secret_ : std::string(64, '0')) + "/media/1").status, answered ? 200 : 403);
  }
  EXPECT_TRUE(http_test::live_sockets_fall_to(4))
      << http_test::live_sockets() << " sockets alive after " << kConnections << " connections";
}

TEST_F(LoopbackSchemeServerTest, AnAnswerGivenAfterTheServerStoppedIsDropped) {
  std::future<SchemeResponder> held = held_.get_future();
  std::thread client([this] { (void)get("/" + secret_ + "/media/held"); });
  SchemeResponder responder = held.get();
  server_.reset();
  client.join();
  responder.respond(SchemeResponse{200, {}, Bytes(kClip.begin(), kClip.end())});
}

TEST(LoopbackSchemeServer, EachServerHasItsOwnPortAndSecret) {
  auto a = LoopbackSchemeServer::start("media", {});
  auto b = LoopbackSchemeServer::start("media", {});
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->port(), (*b)->port());
  EXPECT_NE((*a)->base().substr((*a)->base().rfind('/')), (*b)->base().substr((*b)->base().rfind('/')));
}

}  // namespace
}  // namespace torvel
