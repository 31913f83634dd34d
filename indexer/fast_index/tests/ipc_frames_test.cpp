// The frames on a socket pair: lengths at and past the limit, the accepted and refused bodies, the
// written forms, chunked and slow bodies, a closed peer and the response deadline.
#include "indexer/fast_index/ipc_frames.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "library/i18n/i18n.h"
#include "platform/process/child_process.h"

namespace torvel {
namespace {

// Drives the frame reader and writer over a connected pair of stream sockets, with one end playing
// the peer and the other handed to the code under test. Hand-built frames let a test declare a
// length that disagrees with its body, while the parse and serialize functions are also called
// directly on unframed text. Large or slow transfers run the peer on a second thread, which is
// joined before its results are checked.
struct SocketPair {
  UniqueFd a, b;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = UniqueFd(fds[0]);
    b = UniqueFd(fds[1]);
  }
};

// MSG_NOSIGNAL turns a closed peer into a failed send rather than a SIGPIPE that would end the
// test process. A failed ASSERT leaves only this helper; the calling test goes on.
void send_raw(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// The length goes in low byte first and is independent of the body's size: 15 becomes 0F 00 00 00.
std::string with_length(std::uint32_t l, const std::string& body) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((l >> (8 * i)) & 0xFF);
  return out + body;
}

std::string en(const char* key) { return translate_message("en", key); }

class IpcFramesTest : public ::testing::Test {
 protected:
  // Failures are compared with English text, so the reader and writer must report in that locale;
  // TearDown sets "ja" again for whatever runs next.
  void SetUp() override { (void)set_locale("en"); }
  void TearDown() override { (void)set_locale("ja"); }
};

TEST_F(IpcFramesTest, LengthsOutsideTheLimitFailBeforeAnyBodyIsRead) {
  for (std::uint32_t l : {0u, kIpcFrameLimit + 1, 0xFFFFFFFFu}) {
    SocketPair p;
    send_raw(p.a.get(), with_length(l, "{\"kind\":\"stop\"}"));
    auto request = read_ipc_request(p.b.get());
    ASSERT_FALSE(request) << l;
    EXPECT_EQ(request.error(), en("fastIndex.ipcFrameInvalid"));
    // With the body unread, its first four bytes {"ki are now taken as a length, 0x696B227B or
    // about 1.77 billion.
    auto response = read_ipc_response(p.b.get());  // the body is still waiting: nothing was read
    EXPECT_FALSE(response);
  }
}

TEST_F(IpcFramesTest, BodiesAreAcceptedOrRefusedAsTheFormsSay) {
  struct Case {
    std::string body;
    bool ok;
  };
  // Member order is free, unknown members are skipped and trailing whitespace is allowed. A
  // repeated member is refused even when both values agree, and enumerate without its locale is
  // refused too.
  const Case cases[] = {
      {R"({"kind":"hello","nonce":"n","locale":"en"})", true},
      {R"({"locale":"en","kind":"hello","nonce":"n","extra":[1]})", true},
      {"{\"kind\":\"stop\"}\n  \r\t", true},
      {R"({"kind":"stop"}{"kind":"stop"})", false},
      {R"({"kind":"stop"},)", false},
      {"   \n", false},
      {R"({"kind":"hello","nonce":"n","nonce":"m","locale":"en"})", false},
      {R"({"kind":"stop","kind":"stop"})", false},
      {R"({"kind":"enumerate","root":"/a"})", false},
      {R"({"kind":"Stop"})", false},
      {R"({"nonce":"n"})", false},
      {R"({"kind":"hello","nonce":5,"locale":"en"})", false},
      {"[1]", false},
  };
  for (const Case& c : cases) {
    SocketPair p;
    send_raw(p.a.get(), with_length(static_cast<std::uint32_t>(c.body.size()), c.body));
    EXPECT_EQ(read_ipc_request(p.b.get()).has_value(), c.ok) << c.body;
  }
  // Only top-level members count: the "paths" and "kind" inside "x" are neither duplicates nor
  // type errors. A request kind is refused here, as is a string holding the invalid UTF-8 byte FF.
  const Case responses[] = {
      {R"({"kind":"paths","paths":[]})", true},
      {R"({"paths":["/a"],"x":{"paths":[1],"kind":2},"kind":"paths"})", true},
      {R"({"kind":"error","message":"m","more":[["x"]]})", true},
      {R"({"kind":"paths","paths":[1]})", false},
      {R"({"kind":"paths","paths":["/a",["/b"]]})", false},
      {R"({"kind":"paths","paths":["/a",{}]})", false},
      {R"({"kind":"paths","paths":"/a"})", false},
      {R"({"kind":"paths","paths":["/a"],"paths":[]})", false},
      {R"({"kind":"paths"})", false},
      {R"({"kind":"hello","nonce":"n","locale":"en"})", false},
      {R"(["kind","paths"])", false},
      {R"("paths")", false},
      {"{\"kind\":\"paths\",\"paths\":[\"/\xff\"]}", false},
      {R"({"kind":"paths","paths":[]} x)", false},
  };
  for (const Case& c : responses) EXPECT_EQ(parse_response(c.body).has_value(), c.ok) << c.body;
  auto read = parse_response(R"({"kind":"paths","paths":["/a\"b","/写真/1.jpg",""]})");
  ASSERT_TRUE(read);
  const auto* paths = std::get_if<ipc::Paths>(&*read);
  ASSERT_NE(paths, nullptr);
  EXPECT_EQ(paths->paths, (std::vector<std::string>{"/a\"b", "/写真/1.jpg", ""}));
}

TEST_F(IpcFramesTest, WritersProduceTheCompactFormsWithKindFirst) {
  SocketPair p;
  ASSERT_TRUE(write_ipc_request(p.a.get(), ipc::Stop{}));
  char buf[64];
  // Four length bytes plus the 15 of {"kind":"stop"} make 19.
  ASSERT_EQ(::recv(p.b.get(), buf, sizeof buf, 0), 19);
  EXPECT_EQ(std::string(buf, 19), with_length(15, R"({"kind":"stop"})"));
  EXPECT_EQ(serialize_request(ipc::Enumerate{"/写真", "ja"}),
            R"({"kind":"enumerate","root":"/写真","locale":"ja"})");
  EXPECT_EQ(serialize_response(ipc::Paths{{"/a\"b"}}), R"({"kind":"paths","paths":["/a\"b"]})");
  EXPECT_EQ(serialize_response(ipc::Ready{}), R"({"kind":"ready"})");
}

TEST_F(IpcFramesTest, TooLargeBodiesAreNotWrittenAndTheLimitItselfIs) {
  SocketPair p;
  // "message" plus the frame's fixed text is 33 bytes; fill to the limit and one past it.
  const std::string fixed = R"({"kind":"error","message":""})";
  // The fixed text is 29 bytes and 'x' needs no escaping, so the serialized body is exactly the
  // limit.
  ipc::Error at_limit{std::string(kIpcFrameLimit - fixed.size(), 'x')};
  ipc::Error past{std::string(kIpcFrameLimit - fixed.size() + 1, 'x')};
  auto refused = write_ipc_response(p.a.get(), past);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), en("fastIndex.ipcResponseTooLarge"));
  // Read back with the blocking reader (the polled one would take its 10 ms naps 8,192 times).
  std::size_t received = 0;
  // The reader must be running before the write, because a frame this large outgrows the socket
  // buffer and the writer would wait for room.
  std::thread reader([&] {
    std::vector<char> buf(1 << 16);
    while (received < 4 + kIpcFrameLimit) {
      const ssize_t n = ::read(p.b.get(), buf.data(), buf.size());
      if (n <= 0) break;
      received += static_cast<std::size_t>(n);
    }
  });
  ASSERT_TRUE(write_ipc_response(p.a.get(), at_limit));
  // Joining first makes the plain counter safe to read from this thread.
  reader.join();
  EXPECT_EQ(received, 4 + kIpcFrameLimit);
}

TEST_F(IpcFramesTest, ResponsesArriveInChunksAndSlowly) {
  SocketPair p;
  const std::string body = R"({"kind":"error","message":")" + std::string(5000 - 29, 'y') + "\"}";
  ASSERT_EQ(body.size(), 5000u);
  const std::string frame = with_length(5000, body);
  std::thread writer([&] {
    // The 5,004-byte frame goes out as three parts of 1,500 bytes and one of 504; the first
    // carries the length and 1,496 bytes of body.
    for (std::size_t at = 0; at < frame.size(); at += 1500) {
      const std::string part = frame.substr(at, 1500);
      (void)::send(p.a.get(), part.data(), part.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  });
  auto read = read_ipc_response(p.b.get());
  // Joined before the ASSERT, since returning with a joinable thread would terminate the process.
  writer.join();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(std::get<ipc::Error>(*read).message.size(), 4971u);
}

TEST_F(IpcFramesTest, AClosedPeerAndAnElapsedDeadlineFailTheResponse) {
  {
    SocketPair p;
    // The length promises 40 bytes but only 15 follow, so the reader is still owed 25 when the
    // peer closes.
    send_raw(p.a.get(), with_length(40, R"({"kind":"paths")"));  // closed in the middle of the frame
    p.a.reset();
    auto read = read_ipc_response(p.b.get());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().rfind("The NTFS helper pipe closed: ", 0), 0u) << read.error();
  }
  {
    SocketPair p;
    // The peer stays open and silent, so only the 50 ms deadline can end this wait.
    auto read = read_ipc_response(p.b.get(), std::chrono::milliseconds(50));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), en("fastIndex.helperResponseTimeout"));
  }
  {
    SocketPair p;  // bytes already there count after the deadline
    send_raw(p.a.get(), with_length(16, R"({"kind":"ready"})"));
    // The 20 bytes are the length plus a 16-byte body. The deadline passed a second ago, so
    // waiting bytes must be looked for before the time is judged.
    EXPECT_TRUE(wait_pipe_bytes(p.b.get(), 20, std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  }
}

}  // namespace
}  // namespace torvel
