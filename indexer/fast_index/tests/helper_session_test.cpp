// The helper's entry and both ends of a session with a real helper process (the test host, started
// directly): the argument table and exit codes, the handshake, a wrong nonce, a replayed hello, a
// wrong peer at either end, locales, and a helper that dies in the middle of an answer.
#include "indexer/fast_index/helper_session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "indexer/fast_index/helper_args.h"
#include "indexer/fast_index/helper_channel.h"
#include "indexer/fast_index/ipc_frames.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

std::string en_key(const char* key) { return translate_message("en", key); }

std::string socket_dir() {
  auto dir = fast_index_socket_dir(::geteuid(), true);
  EXPECT_TRUE(dir) << dir.error();
  return dir ? *dir : std::string();
}

int run_host(const std::vector<std::string>& args) {
  ChildCommand command{TORVEL_HELPER_HOST, args};
  auto child = ChildProcess::spawn(command);
  if (!child) return -1;
  return child->wait();
}

// The application's end played by the test: a listening socket named after a nonce and a helper
// started on it with this process as its parent.
struct PlayedApp {
  // Named after this test process, so that test processes running side by side never share a socket.
  std::string nonce = [] {
    char text[33];
    std::snprintf(text, sizeof text, "%032x", static_cast<unsigned>(::getpid()));
    return std::string(text);
  }();
  std::string path;
  UniqueFd listener;
  UniqueFd conn;
  std::optional<ChildProcess> helper;

  explicit PlayedApp(std::string parent = std::to_string(::getpid())) {
    path = socket_dir() + "/" + fast_index_socket_name(nonce);
    ::unlink(path.c_str());
    listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    auto child = ChildProcess::spawn({TORVEL_HELPER_HOST, {kHelperSwitch, path, nonce, parent}});
    EXPECT_TRUE(child);
    helper.emplace(std::move(*child));
    conn = UniqueFd(::accept(listener.get(), nullptr, nullptr));
  }
  ~PlayedApp() { ::unlink(path.c_str()); }
  int exit_code() { return helper->wait(); }
};

class HelperSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)set_locale("en"); }
  void TearDown() override { (void)set_locale("ja"); }
};

TEST_F(HelperSessionTest, HelperArgumentsAreCheckedInOrder) {
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  const std::string pipe = socket_dir() + "/" + fast_index_socket_name(nonce);
  const std::string me = std::to_string(::getpid());
  const std::string args_invalid = en_key("fastIndex.helperArgsInvalid");
  const std::string pid_invalid = en_key("fastIndex.parentPidInvalid");
  struct Case {
    std::string pipe, nonce, pid;
    bool extra;
    std::string error;  // empty: accepted
  };
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  const Case cases[] = {
      {pipe, nonce, me, false, ""},
      {pipe, nonce, "+" + me, false, ""},
      {pipe, nonce, "00" + me, false, ""},
      {socket_dir() + "/" + fast_index_socket_name(upper), upper, me, false, ""},
      {pipe, nonce, me, true, args_invalid},
      {pipe, nonce.substr(1), me, false, args_invalid},
      {pipe, nonce + "0", me, false, args_invalid},
      {pipe, "g" + nonce.substr(1), me, false, args_invalid},
      {socket_dir() + "/" + fast_index_socket_name(upper), nonce, me, false, args_invalid},
      {"/tmp/" + fast_index_socket_name(nonce), nonce, me, false, args_invalid},
      {pipe, nonce, "0", false, pid_invalid},
      {pipe, nonce, "-1", false, pid_invalid},
      {pipe, nonce, "+", false, pid_invalid},
      {pipe, nonce, "", false, pid_invalid},
      {pipe, nonce, " " + me, false, pid_invalid},
      {pipe, nonce, me + " ", false, pid_invalid},
      {pipe, nonce, "++" + me, false, pid_invalid},
      {pipe, nonce, "4294967296", false, pid_invalid},
  };
  for (const Case& c : cases) {
    auto parsed = parse_helper_args(c.pipe, c.nonce, c.pid, c.extra);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.pipe << " " << c.nonce << " " << c.pid << ": " << parsed.error();
      EXPECT_EQ(*parsed, static_cast<std::uint32_t>(::getpid()));
    } else {
      ASSERT_FALSE(parsed) << c.pipe << " " << c.nonce << " [" << c.pid << "]";
      EXPECT_EQ(parsed.error(), c.error) << c.pid;
    }
  }
}

TEST_F(HelperSessionTest, OnlyTheExactFirstArgumentMakesAHelperAndItsFailuresExitTwo) {
  EXPECT_EQ(run_host({}), 3);
  EXPECT_EQ(run_host({"--NTFS-INDEX-HELPER", "a", "b", "c"}), 3);
  EXPECT_EQ(run_host({"--ntfs-index-helper=x", "a", "b", "c"}), 3);
  EXPECT_EQ(run_host({"x", "--ntfs-index-helper", "a", "b", "c"}), 3);
  EXPECT_EQ(run_host({"--ntfs-index-helper", "a", "b"}), 2);
  EXPECT_EQ(run_host({"--ntfs-index-helper", "a", "0123456789abcdef0123456789abcdef", "1", "extra"}), 2);
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(format_session_nonce(bytes, 1), "0f0e0d0c0b0a09090706050403020100");
  EXPECT_EQ(format_session_nonce(bytes, 2), "0f0e0d0c0b0a090a0706050403020100");
}

TEST_F(HelperSessionTest, AStartedSessionEnumeratesAndStopsItsHelper) {
  HelperStartOptions options{TORVEL_HELPER_HOST, HelperLaunch::Direct};
  auto session = start_fast_index_session(options);
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE(session->alive);
  EXPECT_EQ(session->nonce.size(), 32u);
  auto missing = enumerate_via_fast_index(*session, "/no/such/root");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("Fast NTFS enumeration is unavailable: No such file or directory", 0), 0u)
      << missing.error();
  EXPECT_TRUE(session->alive);
  auto local = enumerate_via_fast_index(*session, "/proc");
  ASSERT_FALSE(local);
  EXPECT_NE(local.error().find(en_key("fastIndex.localRootOnly")), std::string::npos) << local.error();
  const pid_t pid = session->helper->pid();
  { FastIndexSession discarded = std::move(*session); }
  EXPECT_FALSE(process_exists(pid));
}

TEST_F(HelperSessionTest, TheHelperEndsWithoutAReplyOnAWrongNonceOrAReplayedHello) {
  {
    PlayedApp app;
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{"0123456789abcdef0123456789abcdeF", "en"}));
    EXPECT_EQ(app.exit_code(), 2);
    EXPECT_FALSE(read_ipc_response(app.conn.get(), std::chrono::seconds(5)));
  }
  {
    PlayedApp app;
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Enumerate{"/", "en"}));
    EXPECT_EQ(app.exit_code(), 2);
  }
  {
    PlayedApp app;
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{app.nonce, "en"}));
    auto ready = read_ipc_response(app.conn.get());
    ASSERT_TRUE(ready && std::holds_alternative<ipc::Ready>(*ready));
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Enumerate{"/", "fr"}));
    auto refused = read_ipc_response(app.conn.get());
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::get<ipc::Error>(*refused).message, en_key("options.invalid_locale"));
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{app.nonce, "en"}));  // the replay
    EXPECT_EQ(app.exit_code(), 2);
  }
  {
    PlayedApp app;  // a hello with a bad locale: answered in Japanese, the helper's starting language
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{app.nonce, "en-US"}));
    auto refused = read_ipc_response(app.conn.get());
    ASSERT_TRUE(refused);
    EXPECT_EQ(std::get<ipc::Error>(*refused).message, translate_message("ja", "options.invalid_locale"));
    EXPECT_EQ(app.exit_code(), 2);
  }
  {
    PlayedApp app;
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Hello{app.nonce, "ja"}));
    ASSERT_TRUE(read_ipc_response(app.conn.get()));
    ASSERT_TRUE(write_ipc_request(app.conn.get(), ipc::Stop{}));
    EXPECT_EQ(app.exit_code(), 0);
  }
}

TEST_F(HelperSessionTest, APeerThatIsNotTheStartedProcessIsRefusedAtEitherEnd) {
  // The application's end: the process that connects is a child of the one it started.
  const fs::path script = fs::temp_directory_path() / ("fi-wrap-" + std::to_string(::getpid()) + ".sh");
  { std::ofstream(script) << "#!/bin/sh\n\"" << TORVEL_HELPER_HOST << "\" \"$@\" &\nwait\n"; }
  fs::permissions(script, fs::perms::owner_all);
  auto session = start_fast_index_session({script, HelperLaunch::Direct});
  fs::remove(script);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), en_key("fastIndex.helperNotAlive"));
  // The helper's end: its server is not the parent its command line names.
  PlayedApp app(std::to_string(::getppid()));
  EXPECT_EQ(app.exit_code(), 2);
}

TEST_F(HelperSessionTest, AHelperKilledMidAnswerEndsTheSession) {
  auto session = start_fast_index_session({TORVEL_HELPER_HOST, HelperLaunch::Direct});
  ASSERT_TRUE(session) << session.error();
  // The helper is killed while the application waits for its answer.
  ::kill(session->helper->pid(), SIGSTOP);
  std::thread killer([pid = session->helper->pid()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGKILL);
  });
  auto answer = enumerate_via_fast_index(*session, "/");
  killer.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().rfind("The NTFS helper pipe closed: ", 0), 0u) << answer.error();
  EXPECT_FALSE(session->alive);
  EXPECT_EQ(enumerate_via_fast_index(*session, "/").error(), en_key("fastIndex.sessionFinished"));
}

}  // namespace
}  // namespace torvel
