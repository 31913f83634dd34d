// The loopback HTTP shell through real sockets: the access check in front of every route, the
// app files, the three command answers and bad bodies, ranged scheme requests answered from
// another thread, the event stream and the page's window operations; and what the listener
// holds for a client: a refused body never read, no descriptor nor socket object kept once a
// client has gone, idle connections and those whose headers come too slowly closed, an unread
// event stream's backlog bounded.
#include "platform/http_shell/http_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/http_shell/http_access.h"
#include "platform/loopback/tests/http_test_client.h"
#include "platform/loopback/tests/live_sockets.h"
#include "platform/page_policy/page_policy.h"
#include "platform/shell/tests/pattern_body.h"

namespace torvel {
namespace {

using http_test::Headers;
using http_test::request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives 3 x 256 = 768 bytes holding each byte value three times, so a body cut at a NUL, changed
// at a line end or re-encoded above 127 would differ from what was served.
std::string every_byte() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

const std::string kIndex = "<!doctype html><title>Torvel</title>";
const std::string kFont = every_byte();
const std::string kMedia = "0123456789abcdef";
// 1 MiB in place of the 64 MiB default, so the test of the size limit needs to send little more
// than a megabyte.
constexpr std::size_t kTestMaxBody = 1 << 20;
// Three full chunks and 17 bytes more, so the last piece pulled from the body source is a short
// one.
constexpr std::uint64_t kBigBody = 3 * kBodyChunkBytes + 17;

// Looks the path up exactly, in decoded form: a request for "/fonts/a%20b.woff2" has to arrive
// here as "/fonts/a b.woff2". An empty answer is what the shell turns into a 404.
std::optional<AppFile> fixture_file(std::string_view path) {
  if (path == "/index.html") return AppFile{kIndex, "text/html; charset=utf-8"};
  if (path == "/fonts/a b.woff2") return AppFile{kFont, "font/woff2"};
  return std::nullopt;
}

// The port and token of a page address "http://127.0.0.1:PORT/?t=TOKEN".
std::pair<int, std::string> port_and_token(const std::string& url) {
  const std::size_t colon = url.rfind(':');
  const std::size_t slash = url.find('/', colon);
  return {std::stoi(url.substr(colon + 1, slash - colon - 1)), url.substr(url.find("?t=") + 3)};
}

// Runs a real shell with its loop on a second thread while the test body acts as the client over
// sockets. Handlers run on the loop thread and leave their traces in the counters, seen_ and
// closes_, which the test thread reads back. seen_ and closes_ have no lock, so read them only
// once a reply, or a closure posted behind the work, shows that the handler is done.
class HttpShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listening comes before the loop thread starts, as listen() demands. A test may connect as
    // soon as SetUp returns: until run() gets to it, the connection waits in the socket's queue.
    auto url = shell_.listen("127.0.0.1:0");
    ASSERT_TRUE(url) << url.error();
    std::tie(port_, token_) = port_and_token(*url);
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
    ASSERT_EQ(*url, origin_ + "/?t=" + token_);
    ASSERT_EQ(token_.size(), 64u);

    // The payload is a variant: std::get throws if it holds the other kind, so "echo" must be sent
    // JSON and "size" raw bytes. The counter goes up before the name is looked at, so unknown
    // commands count too.
    shell_.set_command_handler([this](CommandRequest& call) {
      ++command_calls_;
      if (call.name == "echo") {
        call.reply.ok_json(std::get<nlohmann::json>(call.payload).dump());
      } else if (call.name == "bytes") {
        call.reply.ok_bytes(Bytes{0, 1, 2, 255});
      } else if (call.name == "fails") {
        call.reply.fail("it failed: déjà");
      } else if (call.name == "later") {
        // The reply object is moved into the thread, so the handler returns true while the answer
        // does not exist yet. This covers the path where the shell must keep the request open
        // until another thread answers.
        std::thread([reply = std::move(call.reply)]() mutable { reply.ok_json("\"late\""); }).detach();
      } else if (call.name == "size") {
        call.reply.ok_json(std::to_string(std::get<Bytes>(call.payload).size()));
      } else {
        // False means that no command has this name; the shell then answers 400 with "Command nope
        // not found" for a name such as "nope".
        return false;
      }
      return true;
    });
    // Serves kMedia with ranges, answering from another thread after the handler returns.
    shell_.register_scheme("media", [this](SchemeRequest req, SchemeResponder responder) {
      ++scheme_calls_;
      // Stored before the answering thread is started, so a client that has its reply finds the
      // request that led to it here.
      seen_ = req;
      std::thread([req, responder = std::move(responder)]() mutable {
        for (const auto& [name, value] : req.headers) {
          int first = 0, last = 0;
          // Both ends must be given: "bytes=2-5" converts two numbers, while "bytes=2-" converts
          // one and falls through to the whole body with status 200.
          if (name == "Range" && std::sscanf(value.c_str(), "bytes=%d-%d", &first, &last) == 2) {
            // The end of a byte range is inclusive, hence the + 1 on the second iterator:
            // "bytes=2-5" copies positions 2, 3, 4 and 5, which is "2345". The "/16" is the length
            // of kMedia written out and must change with it, and the ranges asked for must stay
            // within 0 to 15.
            responder.respond(SchemeResponse{
                206,
                {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/16"},
                 {"Access-Control-Allow-Origin", "*"}},
                Bytes(kMedia.begin() + first, kMedia.begin() + last + 1)});
            return;
          }
        }
        responder.respond(SchemeResponse{200, {}, Bytes(kMedia.begin(), kMedia.end())});
      }).detach();
    });
    // Answers whole whatever was asked, as the thumb scheme does.
    shell_.register_scheme("whole", [](SchemeRequest, SchemeResponder responder) {
      responder.respond(SchemeResponse{200, {}, Bytes(kMedia.begin(), kMedia.end())});
    });
    // A body of several pieces, pulled from its source as it is written.
    shell_.register_scheme("big", [](SchemeRequest, SchemeResponder responder) {
      // The byte vector stays empty and the fourth member carries the source instead, so the
      // length the client sees has to come from the source.
      responder.respond(SchemeResponse{200, {}, {}, std::make_shared<shell_test::PatternBody>(kBigBody)});
    });
    // Started last, once the handlers are in place, so the first request served already finds
    // them.
    loop_ = std::thread([this] {
      ShellRunConfig config;
      config.windows = {{"main", false}, {"splash", true}};
      config.on_close_requested = [this](std::string_view label) {
        closes_.emplace_back(label);
        return true;
      };
      exit_code_ = shell_.run(std::move(config));
    });
  }

  // Exiting and joining here, before the members are destroyed, matters because the handlers hold
  // `this`. The join also makes exit_code_ readable without a lock. The code 3 differs from the
  // initial -1, so the check shows that run() returned the code it was asked for.
  void TearDown() override {
    shell_.request_exit(3);
    loop_.join();
    EXPECT_EQ(exit_code_, 3);
  }

  // Takes its argument by value, so the caller's headers stay as they are and the token is added
  // after them.
  Headers with_token(Headers more = {}) {
    more.emplace_back("X-Torvel-Token", token_);
    return more;
  }

  HttpShell shell_{fixture_file, {.max_body = kTestMaxBody}};
  std::thread loop_;
  int exit_code_ = -1;
  int port_ = 0;
  std::string token_, origin_;
  // Atomic because the loop thread adds to them while the test thread reads them.
  std::atomic<int> command_calls_{0};
  std::atomic<int> scheme_calls_{0};
  SchemeRequest seen_;
  std::vector<std::string> closes_;
};

TEST_F(HttpShellTest, RequestsWithoutTheTokenOrFromAnotherOriginAreRefusedAndRunNothing) {
  // As long as a real token, so it is the comparison of the contents that has to refuse it and not
  // a check of the length.
  const std::string wrong(64, '0');
  // In order: no token, a wrong one, one short of its first character, the right token in a cookie
  // named for another port, and then three with the right token but a bad Origin: a foreign one,
  // the opaque "null", and the server's own with a slash added. The last shows that origins are
  // compared exactly.
  const std::vector<Headers> refused = {
      {},
      {{"X-Torvel-Token", wrong}},
      {{"X-Torvel-Token", token_.substr(1)}},
      {{"Cookie", "torvel_token_" + std::to_string(port_ + 1) + "=" + token_}},
      {{"X-Torvel-Token", token_}, {"Origin", "http://evil.example"}},
      {{"X-Torvel-Token", token_}, {"Origin", "null"}},
      {{"X-Torvel-Token", token_}, {"Origin", origin_ + "/"}},
  };
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/ipc/echo"}, {"GET", "/index.html"},   {"GET", "/s/media/1"},
      {"GET", "/events"},    {"POST", "/shell/close"}, {"GET", "/"},
  };
  // Seven header sets against six routes make 42 requests, so no route can be reached around the
  // check.
  for (const Headers& headers : refused) {
    for (const auto& [method, target] : routes) {
      auto reply = request(port_, method, target, headers, method == "POST" ? "{}" : "");
      EXPECT_EQ(reply.status, 403) << method << " " << target << " with " << headers.size() << " headers";
    }
  }
  EXPECT_EQ(command_calls_, 0);
  EXPECT_EQ(scheme_calls_, 0);
  EXPECT_TRUE(closes_.empty());
  // The same request from the server's own origin passes.
  EXPECT_EQ(request(port_, "POST", "/ipc/echo", with_token({{"Origin", origin_}}), "{}").status, 200);
  // The counter moving to 1 shows that the zero above came from the refusals and not from a
  // handler that was not connected.
  EXPECT_EQ(command_calls_, 1);
}

TEST_F(HttpShellTest, ARefusedRequestIsAnsweredAtItsHeadersAndItsConnectionClosedWithItsBodyUnread) {
  // Each announces a body of 1 GiB and sends 64 KiB of it: the answer cannot wait for the rest.
  const std::string some_body(64 << 10, '{');
  // The first three carry no token; the last has one without its first character in the query, so
  // that way of passing the token is covered as well.
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/ipc/echo"},
                                                        {"POST", "/shell/close"},
                                                        {"PUT", "/s/media/1"},
                                                        {"POST", "/ipc/echo?t=" + token_.substr(1)}}) {
    const int fd = http_test::connect_to(port_);
    const std::string head =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n";
    // The head is short enough to go out in one send. The result of the body's send is ignored
    // because the server may have closed by then; MSG_NOSIGNAL turns that case into an error
    // return, where SIGPIPE would end the test process.
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    (void)::send(fd, some_body.data(), some_body.size(), MSG_NOSIGNAL);
    std::string raw;
    // Reading until the close is the real check: a server that waited for the rest of the
    // announced 1 GiB would keep the connection open.
    EXPECT_TRUE(http_test::read_to_close(fd, raw)) << method << " " << target << " left open: " << raw;
    http_test::Reply reply = http_test::parse_reply(raw);
    EXPECT_EQ(reply.status, 403) << method << " " << target;
    EXPECT_EQ(reply.body, "forbidden");
    EXPECT_EQ(reply.headers["connection"], "close");
    ::close(fd);
  }
  EXPECT_EQ(command_calls_, 0);
  EXPECT_EQ(scheme_calls_, 0);
  EXPECT_TRUE(closes_.empty());
  EXPECT_EQ(request(port_, "POST", "/ipc/echo", with_token(), "2").body, "2");
}

TEST_F(HttpShellTest, AThousandKeptAliveConnectionsClosedByTheirClientsLeaveTheDescriptorCountWhereItWas) {
  struct Ask {
    std::string method, target;
    Headers headers;
    std::string body;
    int status;
  };
  // Answered at once, answered later from the loop, answered by a handler's thread, and refused.
  const std::vector<Ask> asks = {
      {"GET", "/index.html", with_token(), "", 200},
      {"POST", "/ipc/later", with_token(), "{}", 200},
      {"GET", "/s/media/1", with_token({{"Range", "bytes=0-1"}}), "", 206},
      {"POST", "/ipc/echo", {}, "{}", 403},
  };
  // Read by its length, as a client that keeps the connection for its next request reads it.
  auto answered = [](const std::string& got) {
    const std::size_t head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    http_test::Reply reply = http_test::parse_reply(got);
    return got.size() >= head_end + 4 + std::stoul(reply.headers["content-length"]);
  };
  // Sends one request on a new connection and closes it from the client's side. With
  // until_server_closes it waits for the server to close first, so no server descriptor is left
  // over when it returns; without it, the client hangs up as soon as the answer is complete.
  auto ask_and_hang_up = [&](const Ask& ask, bool until_server_closes) {
    const int fd = http_test::connect_to(port_);
    http_test::send_request(fd, ask.method, ask.target, ask.headers, ask.body, /*keep_alive=*/true);
    std::string raw;
    EXPECT_TRUE(until_server_closes ? http_test::read_to_close(fd, raw) : http_test::read_until(fd, raw, answered))
        << ask.target;
    EXPECT_EQ(http_test::parse_reply(raw).status, ask.status) << ask.target;
    ::close(fd);
  };
  // Once each, so that what the loop opens on first use is open before the count; the server has
  // closed each of these before the count is taken.
  for (const Ask& ask : asks) ask_and_hang_up(ask, true);
  // Client and server share this process, so the count covers both ends of a connection, and a
  // descriptor kept by the server shows up in it.
  const int before = http_test::open_descriptors();
  // The remainder by 4 goes through the kinds of answer in turn, 250 connections for each.
  for (int i = 0; i < 1000; ++i) ask_and_hang_up(asks[i % asks.size()], false);
  // The server's side of a connection closes once its answer is written; wait for the last ones.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Leaves as soon as the count is back, or after a minute; the comparison that follows then fails
  // if descriptors were kept.
  while (http_test::open_descriptors() > before && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(http_test::open_descriptors(), before);
  EXPECT_EQ(request(port_, "POST", "/ipc/echo", with_token(), "3").body, "3");
}

TEST_F(HttpShellTest, AConnectionThatHasClosedLeavesNoSocketObjectBehind) {
  // Must come before the first connection, so that the sockets made below are among those watched.
  http_test::watch_sockets();
  struct Ask {
    std::string method, target;
    Headers headers;
    int status;
  };
  // Answered at once, answered later from the loop, answered by a handler's thread, an unknown
  // scheme, and refused at its headers.
  const std::vector<Ask> asks = {
      {"GET", "/index.html", with_token(), 200},
      {"POST", "/ipc/later", with_token(), 200},
      {"GET", "/s/media/1", with_token(), 200},
      {"GET", "/s/nothing/1", with_token(), 404},
      {"POST", "/ipc/echo", {}, 403},
  };
  constexpr int kConnections = 500;
  for (int i = 0; i < kConnections; ++i) {
    // Five kinds of answer over 500 connections give 100 of each. A socket object kept on just one
    // of these paths would leave about 100 alive, far above the 4 allowed at the end.
    const Ask& ask = asks[i % asks.size()];
    ASSERT_EQ(request(port_, ask.method, ask.target, ask.headers, ask.method == "POST" ? "{}" : "").status,
              ask.status)
        << ask.target;
  }
  EXPECT_TRUE(http_test::live_sockets_fall_to(4))
      << http_test::live_sockets() << " sockets alive after " << kConnections << " connections";
}

TEST_F(HttpShellTest, FilesAreServedByteExactAndTheFirstLoadSetsTheCookie) {
  auto first = request(port_, "GET", "/?t=" + token_);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, kIndex);
  EXPECT_EQ(first.headers["content-type"], "text/html; charset=utf-8");
  const std::string cookie = first.headers["set-cookie"];
  EXPECT_EQ(cookie,
            "torvel_token_" + std::to_string(port_) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");

  // The page's later loads carry only the cookie.
  const Headers by_cookie = {{"Cookie", "other=1; " + cookie.substr(0, cookie.find(';'))}};
  auto font = request(port_, "GET", "/fonts/a%20b.woff2", by_cookie);
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(font.headers["content-type"], "font/woff2");
  EXPECT_EQ(font.body, kFont);
  EXPECT_EQ(font.headers.count("set-cookie"), 0u);
  EXPECT_EQ(request(port_, "GET", "/nothing.js", by_cookie).status, 404);
  // "/fonts/" is the beginning of a known path but no file itself, so it gets 404 and no listing.
  EXPECT_EQ(request(port_, "GET", "/fonts/", by_cookie).status, 404);
}

TEST_F(HttpShellTest, PageDocumentsCarryThePagesContentPolicy) {
  const Headers with_token = {{"X-Torvel-Token", token_}};
  // The third target has a wrong "t" beside the right header: one valid token is enough, and the
  // query takes no part in finding the file.
  for (const char* target : {"/", "/index.html", "/index.html?t=x"}) {
    auto page = request(port_, "GET", target, with_token);
    EXPECT_EQ(page.status, 200) << target;
    // Scheme addresses are under this origin: the shell adds no source to the pages' own policy.
    EXPECT_EQ(page.headers["content-security-policy"], page_policy_text()) << target;
  }
  auto font = request(port_, "GET", "/fonts/a%20b.woff2", with_token);
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(font.headers.count("content-security-policy"), 0u);
  // The 404 for a name ending in .html carries no policy: the header goes with a page that was
  // found, not with the look of its address.
  EXPECT_EQ(request(port_, "GET", "/nothing.html", with_token).headers.count("content-security-policy"), 0u);
}

TEST_F(HttpShellTest, CommandsAnswerJsonBytesOrTheirErrorText) {
  struct Case {
    std::string name, body, content_type;
    int status;
    std::string type, answer;
  };
  // An empty body without a type reaches the handler as JSON null. The "size" body is three bytes
  // that are not valid JSON, so the answer 3 shows that octet-stream bodies skip the parser.
  // Strings with a NUL are built with their length, since a plain literal would end there.
  const std::vector<Case> cases = {
      {"echo", R"({"ids":[1,2],"name":"é"})", "application/json", 200, "application/json",
       R"({"ids":[1,2],"name":"é"})"},
      {"echo", "", "", 200, "application/json", "null"},
      {"bytes", "{}", "application/json", 200, "application/octet-stream", std::string("\0\1\2\xff", 4)},
      {"fails", "{}", "application/json", 400, "text/plain; charset=utf-8", "it failed: déjà"},
      {"later", "{}", "application/json", 200, "application/json", "\"late\""},
      {"size", std::string("\0\1{", 3), "application/octet-stream", 200, "application/json", "3"},
      {"nope", "{}", "application/json", 400, "text/plain; charset=utf-8", "Command nope not found"},
  };
  for (const Case& c : cases) {
    // An empty content_type sends no Content-Type header at all, which is not the same as sending
    // an empty one.
    Headers headers = c.content_type.empty() ? with_token() : with_token({{"Content-Type", c.content_type}});
    auto reply = request(port_, "POST", "/ipc/" + c.name, headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.headers["content-type"], c.type) << c.name;
    EXPECT_EQ(reply.body, c.answer) << c.name;
  }
}

TEST_F(HttpShellTest, MalformedAndOversizedBodiesAreRefusedAndTheServerGoesOn) {
  // A cut-off object, plain words, and bytes that are not UTF-8. No Content-Type is given, so the
  // shell takes each as JSON.
  for (const std::string& body : {std::string("{\"a\":"), std::string("not json"), std::string("\xff\xfe")}) {
    auto reply = request(port_, "POST", "/ipc/echo", with_token(), body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_THAT(reply.body, HasSubstr("not valid JSON"));
  }
  // Still zero: the body is parsed before the handler is called, so a command does not see a
  // broken one.
  EXPECT_EQ(command_calls_, 0);

  // Too large: refused, whether its length is announced or it comes chunked.
  const std::string big(kTestMaxBody + 1, ' ');
  EXPECT_EQ(request(port_, "POST", "/ipc/echo", with_token(), big).status, 413);
  const std::string chunked = "5\r\n[1,2]\r\n0\r\n\r\n";
  // The chunked body holds only the five bytes "[1,2]", so it is refused with 411 for not
  // announcing its length and not for its size.
  EXPECT_EQ(request(port_, "POST", "/ipc/echo", with_token({{"Transfer-Encoding", "chunked"}}), chunked).status,
            411);
  EXPECT_EQ(command_calls_, 0);

  EXPECT_EQ(request(port_, "POST", "/ipc/echo", with_token(), "[1]").body, "[1]");
  EXPECT_EQ(request(port_, "DELETE", "/ipc/echo", with_token()).status, 405);
}

TEST_F(HttpShellTest, SchemeRequestsReachTheirHandlerRawWithTheirHeadersAndGetItsOneAnswer) {
  auto ranged = request(port_, "GET", "/s/media/%20%2F1/x?max=200&v=3", with_token({{"Range", "bytes=2-5"}}));
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.body, "2345");
  EXPECT_EQ(ranged.headers["content-range"], "bytes 2-5/16");
  EXPECT_EQ(ranged.headers["access-control-allow-origin"], "*");
  EXPECT_EQ(seen_.method, "GET");
  // Only "/s/media" is taken off; the escapes stay. Decoding here would turn "%2F" into a
  // separator and change which item the path names. App files differ: their path is decoded.
  EXPECT_EQ(seen_.path, "/%20%2F1/x");
  EXPECT_EQ(seen_.query, "max=200&v=3");
  EXPECT_THAT(seen_.headers, ::testing::Contains(std::pair<std::string, std::string>("Range", "bytes=2-5")));

  auto whole = request(port_, "GET", "/s/media/7", with_token());
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, kMedia);
  EXPECT_EQ(seen_.path, "/7");
  EXPECT_EQ(seen_.query, "");
  EXPECT_EQ(request(port_, "GET", "/s/thumb/7", with_token()).status, 404);
  // The request for the unregistered "thumb" was answered 404 without calling a handler, so only
  // the two media requests count.
  EXPECT_EQ(scheme_calls_, 2);

  // A handler that answers a ranged request whole is sent whole, as it answered.
  auto unranged = request(port_, "GET", "/s/whole/7", with_token({{"Range", "bytes=0-0"}}));
  EXPECT_EQ(unranged.status, 200);
  EXPECT_EQ(unranged.body, kMedia);
  EXPECT_EQ(unranged.headers.count("content-range"), 0u);

  auto streamed = request(port_, "GET", "/s/big/1", with_token());
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.headers["content-length"], std::to_string(kBigBody));
  // Compared inside EXPECT_TRUE so that a failure prints the size and not both large bodies.
  EXPECT_TRUE(streamed.body == shell_test::pattern_text(kBigBody))
      << "body of " << streamed.body.size() << " bytes";
}

TEST_F(HttpShellTest, EventsFromAnyThreadReachEveryOpenStream) {
  std::vector<int> streams;
  std::vector<std::string> received(2);
  for (std::size_t i = 0; i < received.size(); ++i) {
    streams.push_back(http_test::connect_to(port_));
    http_test::send_request(streams[i], "GET", "/events?t=" + token_, {}, "");
    // Wait for the stream's opening comment before emitting: an event sent before the stream is
    // registered would not reach it.
    ASSERT_TRUE(http_test::read_until(
        streams[i], received[i], [](const std::string& got) { return got.find(":\n\n") != std::string::npos; }));
    EXPECT_THAT(received[i], HasSubstr("text/event-stream"));
  }
  std::thread([this] {
    EXPECT_TRUE(shell_.emit("scan-progress", R"({"done":1})"));
    EXPECT_TRUE(shell_.emit("library-changed", "{\n\"a\": 1\n}"));
    // A name with a space is refused at once, and nothing of it may show up between the events
    // expected below.
    EXPECT_FALSE(shell_.emit("bad name", "null"));
  }).join();
  // A line break in a payload would end the field early, so each line gets its own "data: ". The
  // second payload has three lines and becomes three fields, which the browser joins with line
  // breaks again.
  const std::string expected =
      "event: scan-progress\ndata: {\"done\":1}\n\nevent: library-changed\ndata: {\ndata: \"a\": 1\ndata: }\n\n";
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // The whole body is unchunked anew on each read, because an event may be split over chunks or
    // reads and be found only once the rest has come.
    EXPECT_TRUE(http_test::read_until(streams[i], received[i], [&](const std::string& got) {
      return http_test::unchunk(got.substr(got.find("\r\n\r\n") + 4)).find(expected) != std::string::npos;
    })) << received[i];
    ::close(streams[i]);
  }
  // A closed stream is dropped; the next event still reaches a new one.
  EXPECT_TRUE(shell_.emit("thumbs-ready", "[1]"));
  EXPECT_EQ(request(port_, "POST", "/ipc/echo", with_token(), "1").body, "1");
}

TEST_F(HttpShellTest, ThePagesWindowOperationsActOnMainAndCloseAsksTheRun) {
  auto op = [&](const std::string& name, const std::string& body = "{}") {
    return request(port_, "POST", "/shell/" + name, with_token(), body);
  };
  EXPECT_EQ(op("is_maximized").body, "false");
  EXPECT_EQ(op("toggle_maximize").status, 200);
  EXPECT_EQ(op("is_maximized").body, "true");
  EXPECT_EQ(op("internal_toggle_maximize").status, 200);
  EXPECT_EQ(op("minimize").status, 200);
  EXPECT_EQ(op("start_dragging").status, 200);
  EXPECT_EQ(op("pick_folder", R"({"title":"Folder"})").body, "null");
  // The scheme is matched without regard to case, and the URL is recorded as it was given,
  // capitals included.
  EXPECT_EQ(op("open_url", R"({"url":"HTTPS://example.com/a?b"})").status, 200);
  EXPECT_EQ(op("open_url", R"({"url":"mailto:a@b"})").status, 200);
  // Forbidden schemes, an https address with one slash missing, and an empty string, whose error
  // text ends right after the colon.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https:/x", "", "ftp://x"}) {
    auto refused = op("open_url", nlohmann::json{{"url", url}}.dump());
    EXPECT_EQ(refused.status, 400) << url;
    EXPECT_EQ(refused.body, std::string("refused URL: ") + url);
  }
  EXPECT_EQ(op("fly").status, 400);
  EXPECT_EQ(op("close").status, 200);
  // The close handler runs on the loop thread and may come after the reply to "close". A closure
  // posted now runs behind work already queued, so once it has run closes_ can be read.
  std::promise<void> drained;
  shell_.post_to_main([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_THAT(closes_, ElementsAre("main"));
  // The two toggles are recorded as what they did, Maximize and then Unmaximize. Queries,
  // pick_folder, open_url, the unknown "fly" and the close request add no entry.
  EXPECT_THAT(
      shell_.window_ops(),
      ElementsAre(RecordedWindowOp{"main", WindowOp::Maximize}, RecordedWindowOp{"main", WindowOp::Unmaximize},
                  RecordedWindowOp{"main", WindowOp::Minimize}, RecordedWindowOp{"main", WindowOp::StartDrag}));
  // Only the two accepted URLs are here; the five refused ones left no record.
  EXPECT_THAT(shell_.opened_urls(), ElementsAre("HTTPS://example.com/a?b", "mailto:a@b"));
  EXPECT_TRUE(shell_.has_window("splash"));
  EXPECT_FALSE(shell_.window_state("main")->visible);
}

// A shell with limits of its own, its loop on a thread, answering the command "echo".
struct ServedShell {
  HttpShell shell;
  std::thread loop;
  int port = 0;
  std::string token;

  explicit ServedShell(HttpShellLimits limits) : shell(fixture_file, limits) {
    auto url = shell.listen("127.0.0.1:0");
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(url);
    std::tie(port, token) = port_and_token(url.value_or(""));
    shell.set_command_handler([](CommandRequest& call) {
      call.reply.ok_json(std::get<nlohmann::json>(call.payload).dump());
      return true;
    });
    loop = std::thread([this] {
      ShellRunConfig config;
      config.windows = {{"main", false}};
      (void)shell.run(std::move(config));
    });
  }
  ~ServedShell() {
    shell.request_exit(0);
    loop.join();
  }

  // An open event stream whose first comment has arrived.
  int open_stream(int receive_buffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connect, since the window offered to the server is settled from this size while
    // connecting. That is why the socket is made by hand here.
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    http_test::send_request(fd, "GET", "/events?t=" + token, {}, "");
    std::string first;
    EXPECT_TRUE(http_test::read_until(
        fd, first, [](const std::string& got) { return got.find(":\n\n") != std::string::npos; }));
    return fd;
  }
};

TEST(HttpShellLimits, AConnectionIdleBeforeItsRequestIsWholeIsClosedAfterTheIdleTimeOut) {
  ServedShell served({.idle_seconds = 1});
  // Three stages of an unfinished request: nothing sent, headers cut off in the middle, and whole
  // headers with 3 of 10 body bytes. The last carries the right token, so it is the idle time-out
  // that closes it and not a refusal.
  const std::vector<std::string> beginnings = {
      "",
      "GET /index.html HTTP/1.1\r\nHost: 127.0",
      "POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Torvel-Token: " + served.token +
          "\r\nContent-Length: 10\r\n\r\n[1,",
  };
  std::vector<int> fds;
  // All are opened before the first is waited for, so their time-outs run side by side.
  for (const std::string& beginning : beginnings) {
    fds.push_back(http_test::connect_to(served.port));
    (void)::send(fds.back(), beginning.data(), beginning.size(), MSG_NOSIGNAL);
  }
  // The read's own bound is a minute of silence: far past the time-out.
  for (std::size_t i = 0; i < fds.size(); ++i) {
    std::string got;
    EXPECT_TRUE(http_test::read_to_close(fds[i], got)) << "still open after \"" << beginnings[i] << "\"";
    ::close(fds[i]);
  }
  EXPECT_EQ(request(served.port, "POST", "/ipc/echo", {{"X-Torvel-Token", served.token}}, "[1]").body, "[1]");
}

TEST(HttpShellLimits, AClientTricklingItsHeadersIsClosedAtTheHeaderDeadlineWhileWholeRequestsAreServed) {
  // Never idle for the idle time-out: only the headers' own deadline can end the trickle.
  ServedShell served({.idle_seconds = 600, .header_seconds = 3});
  const int fd = http_test::connect_to(served.port);
  ASSERT_GE(fd, 0);
  const std::string head =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Torvel-Token: " + served.token + "\r\n";
  // One byte every 100 ms, a header line after another, for at most two minutes: a bound for a
  // server that never closes, not a timing being tested.
  bool closed = false;
  std::string got;
  for (std::size_t sent = 0; !closed && sent < 1200; ++sent) {
    // After the head it repeats a 13-byte header line; the remainder by 13 leaves out the
    // literal's closing NUL and starts a new line at 0, 13, 26 and so on. The blank line that
    // would end the headers is never sent.
    const char byte = sent < head.size() ? head[sent] : "X-Slow: yes\r\n"[(sent - head.size()) % 13];
    // A failed send means the server has closed the connection, which is the outcome waited for.
    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    // The poll does two jobs: its 100 ms wait sets the pace of the trickle, and it wakes early
    // when the server answers or closes.
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result a reset; both count as closed.
      if (n <= 0) closed = true;
      else got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  EXPECT_TRUE(closed) << "a client that never finished its headers is still connected";
  // The deadline closes the connection without sending an answer.
  EXPECT_EQ(got, "");
  ::close(fd);
  // Requests sent whole are served as before.
  const auto reply = request(served.port, "GET", "/index.html", {{"X-Torvel-Token", served.token}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kIndex);
  EXPECT_EQ(request(served.port, "POST", "/ipc/echo", {{"X-Torvel-Token", served.token}}, "[1]").body, "[1]");
}

TEST(HttpShellLimits, AnEventStreamThatIsNotReadIsClosedOnceItsBacklogPassesTheBoundAndTheOthersGoOn) {
  constexpr std::size_t kBacklog = 64 << 10;
  ServedShell served({.stream_backlog = kBacklog});
  const int stalled = served.open_stream(4096);
  const int reading = served.open_stream();
  // Rounds of 16 KiB, each read by the reading stream before the next: 16 MiB in all, more than
  // the system's socket buffers and the backlog together hold for the stalled one.
  const std::string payload = "\"" + std::string(1000, 'x') + "\"";
  constexpr int kRounds = 1024;
  std::string read_so_far;
  std::size_t emitted = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 16; ++i) {
      // The last of the 16 events bears the round's number, so the reader knows when the whole
      // round has arrived.
      ASSERT_TRUE(served.shell.emit(i == 15 ? "round-" + std::to_string(round) : "filler", payload));
      // Counted with the name "filler" throughout; the "round-N" names are at least one character
      // longer, so the sum is a little below what was really emitted and the comparison at the end
      // is slightly stricter.
      emitted += server_sent_event("filler", payload).size();
    }
    const std::string mark = "event: round-" + std::to_string(round) + "\n";
    // Waiting for the mark before the next round keeps the reading stream's own backlog near 16
    // KiB, under the 64 KiB bound; without it this stream could be closed as well.
    ASSERT_TRUE(http_test::read_until(reading, read_so_far,
                                      [&](const std::string& got) {
                                        // Searches only the last 64 KiB, so the cost does not grow
                                        // with what has been read: at 100000 bytes the search
                                        // starts at 34464.
                                        return got.find(mark, got.size() > (64 << 10) ? got.size() - (64 << 10)
                                                                                      : 0) != std::string::npos;
                                      }))
        << "round " << round;
    // Above 1 MiB only the newest 64 KiB are kept, so the test does not hold all 16 MiB.
    if (read_so_far.size() > (1 << 20)) read_so_far.erase(0, read_so_far.size() - (64 << 10));
  }
  std::string stalled_got;
  EXPECT_TRUE(http_test::read_to_close(stalled, stalled_got));
  // The stalled client can still read what was already in the socket buffers, but not everything
  // emitted: the rest was dropped with its stream.
  EXPECT_LT(stalled_got.size(), emitted);
  ::close(stalled);

  ASSERT_TRUE(served.shell.emit("after", "1"));
  EXPECT_TRUE(http_test::read_until(reading, read_so_far, [](const std::string& got) {
    return got.find("event: after\ndata: 1\n") != std::string::npos;
  }));
  ::close(reading);
}

TEST(HttpShellListen, OnlyLoopbackIpLiteralsWithAPortAreAccepted) {
  for (const char* good : {"127.0.0.1:0", "127.1.2.3:65535", "[::1]:8080"}) {
    EXPECT_TRUE(parse_loopback_endpoint(good)) << good;
  }
  // Wildcard and network addresses, a host name even though it usually means loopback, and ports
  // that are absent, empty, above 65535, negative or followed by other characters.
  for (const char* bad : {"0.0.0.0:0", "192.168.1.2:80", "localhost:0", "[::]:0", "127.0.0.1",
                          "127.0.0.1:", "127.0.0.1:70000", "127.0.0.1:-1", "127.0.0.1:8x", ""}) {
    EXPECT_FALSE(parse_loopback_endpoint(bad)) << bad;
  }
  // Shows that listen() itself applies the rule and passes on its error text. The shell is
  // destroyed without run() having been called.
  HttpShell shell(fixture_file);
  auto refused = shell.listen("0.0.0.0:0");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("only a loopback address"));
}

}  // namespace
}  // namespace torvel
