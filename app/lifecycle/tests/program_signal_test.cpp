// The torvel program asked to quit by a signal, as the desktop, a terminal or a service manager
// asks: SIGTERM in the middle of a scan with an ffmpeg running, SIGINT to the loopback shell and
// SIGHUP to an idle program each run the orderly shutdown, which the program's exit status
// follows; a second signal changes nothing; a hang-up ignored at start stays ignored; the
// databases stay whole and no child process of the program is left, also when the signal comes as
// the program's main begins. The fast-index socket
// a killed run left behind is gone once the program starts.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/lifecycle/tests/lifecycle_fixture.h"
#include "app/lifecycle/tests/program_child.h"
#include "indexer/fast_index/helper_channel.h"
#include "indexer/roots/roots_manifest.h"

namespace torvel {
namespace {

using namespace torvel::testing;
using namespace std::chrono_literals;
using nlohmann::json;

// The phase of a shutdown-progress line, "" for any other line.
std::string shutdown_phase(const std::string& line) {
  const json doc = json::parse(line, nullptr, false);
  if (!doc.is_object() || doc.value("event", "") != "shutdown-progress") return "";
  return doc["payload"].value("phase", "");
}

// The phases of every shutdown-progress line, the program's output read to its end first.
std::vector<std::string> phases_seen(ProgramChild& program) {
  while (program.next_line(120s)) {
  }
  std::vector<std::string> phases;
  for (const std::string& line : program.lines()) {
    if (std::string phase = shutdown_phase(line); !phase.empty()) phases.push_back(phase);
  }
  return phases;
}

// A session socket as a run killed during a helper's start leaves it: bound, then abandoned.
std::string abandoned_session_socket() {
  auto dir = fast_index_socket_dir(::geteuid(), true);
  EXPECT_TRUE(dir) << dir.error();
  char nonce[33];
  std::snprintf(nonce, sizeof nonce, "%016llx%016llx", static_cast<unsigned long long>(::getpid()), 0xdeadULL);
  const std::string path = dir.value_or("/tmp") + "/" + fast_index_socket_name(nonce);
  std::filesystem::remove(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  return path;
}

class ProgramSignals : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (pid_t pid : processes_parented_here()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST_F(ProgramSignals, SigtermDuringAScanRunsTheOrderlyShutdownAndASecondSignalChangesNothing) {
  ScratchDir dir;
  const fs::path lib = dir.path() / "lib";
  const fs::path pids = dir.path() / "pids";
  const fs::path fake = write_sleeping_ffmpeg(dir.path(), pids);
  const BusyLibrary busy = write_busy_library(dir.path());
  const fs::path& photos = busy.photos;
  const LibraryPaths paths = library_paths(lib);
  const std::string socket = abandoned_session_socket();

  ProgramChild program(lib, {"--headless"}, false, {"LUMORA_FFMPEG=" + fake.string()});
  const auto scanning_photos = [&](const std::string& line) {
    const json doc = json::parse(line, nullptr, false);
    return doc.is_object() && doc.value("event", "") == "scan-progress" &&
           doc["payload"]["root"] == photos.string() && doc["payload"]["finished"] == false &&
           doc["payload"]["done"].get<int>() > 0;
  };
  ASSERT_TRUE(program.wait_line(scanning_photos, 120s));
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "the abandoned socket is still there";
  ASSERT_TRUE(poll_until([&] { return !recorded_pids(pids).empty(); }, 120s)) << "no ffmpeg was started";

  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  ASSERT_TRUE(program.wait_line([](const std::string& line) { return shutdown_phase(line) == "stopping"; }, 120s));
  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_TRUE(program.wait_line([](const std::string& line) { return shutdown_phase(line) == "finished"; }, 180s))
      << ::testing::PrintToString(phases_seen(program));
  EXPECT_EQ(phases_seen(program), (std::vector<std::string>{"stopping", "saving", "finished"}));
  EXPECT_EQ(program.wait_exit(), 0);

  EXPECT_EQ(query_rows(paths.library_db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(query_rows(paths.thumbs_db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  for (pid_t pid : recorded_pids(pids)) {
    EXPECT_EQ(::kill(pid, 0), -1) << "ffmpeg " << pid << " is still there";
  }
  EXPECT_EQ(processes_parented_here(), std::vector<pid_t>{});
}

TEST_F(ProgramSignals, SigintToTheLoopbackShellAndSighupToAnIdleProgramEndThemWithZero) {
  const struct {
    std::vector<std::string> args;
    int signal_number;
  } cases[] = {
      {{"--dev-http=127.0.0.1:0"}, SIGINT},
      {{"--headless"}, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ScratchDir dir;
    ProgramChild program(dir.path(), c.args);
    // The loopback shell's address, or the headless start's first event: the program is running.
    ASSERT_TRUE(program.next_line(120s));
    ASSERT_EQ(::kill(program.pid(), c.signal_number), 0);
    const std::vector<std::string> phases = phases_seen(program);
    if (c.args[0] == "--headless") {
      EXPECT_EQ(phases, (std::vector<std::string>{"stopping", "saving", "finished"}));
    }
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(processes_parented_here(), std::vector<pid_t>{});
  }
}

// Bit `signal_number` of one of the signal masks /proc/PID/status shows ("SigIgn", "SigCgt").
bool signal_in_mask(pid_t pid, const std::string& mask_name, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(mask_name + ":", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(mask_name.size() + 1), nullptr, 16);
    return (mask >> (signal_number - 1)) & 1ULL;
  }
  ADD_FAILURE() << "no " << mask_name << " for " << pid;
  return false;
}

// Started as `nohup` starts a program: with SIGHUP ignored. The hang-up stays ignored (closing
// the terminal leaves the program running and answering), while SIGTERM and SIGINT still ask
// for the orderly shutdown.
TEST_F(ProgramSignals, AHangUpIgnoredAtStartStaysIgnored) {
  ScratchDir dir;
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
  ProgramChild program(dir.path(), {"--headless"});
  ::sigaction(SIGHUP, &previous, nullptr);
  ASSERT_TRUE(program.next_line(120s));

  EXPECT_TRUE(signal_in_mask(program.pid(), "SigIgn", SIGHUP));
  EXPECT_TRUE(signal_in_mask(program.pid(), "SigCgt", SIGTERM));
  EXPECT_TRUE(signal_in_mask(program.pid(), "SigCgt", SIGINT));
  ASSERT_EQ(::kill(program.pid(), SIGHUP), 0);
  program.send(R"({"cmd":"config"})");
  EXPECT_TRUE(program.wait_line([](const std::string& line) { return line.rfind("{\"ok\"", 0) == 0; }, 120s));

  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(phases_seen(program), (std::vector<std::string>{"stopping", "saving", "finished"}));
  EXPECT_EQ(program.wait_exit(), 0);
}

// The earliest a signal can be aimed: the program's first trace line, written as its main
// begins and long before its shell exists (the window's display, the loopback shell's socket, the
// console). Each shell, a few times over: the signal still runs the orderly shutdown, and the
// program ends with 0 instead of by the signal.
TEST_F(ProgramSignals, ASigtermAsSoonAsMainBeginsRunsTheOrderlyShutdown) {
  const std::vector<std::string> shells[] = {{"--headless"}, {"--dev-http=127.0.0.1:0"}};
  for (int round = 0; round < 4; ++round) {
    for (const std::vector<std::string>& args : shells) {
      SCOPED_TRACE(args[0] + " round " + std::to_string(round));
      ScratchDir dir;
      ProgramChild program(dir.path(), args, true, {"TORVEL_STARTUP_TRACE=1"});
      ASSERT_TRUE(program.wait_error_line(
          [](const std::string& line) { return line.rfind("[startup] trace ", 0) == 0; }, 120s));
      ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
      const std::vector<std::string> phases = phases_seen(program);
      if (args[0] == "--headless") {
        EXPECT_EQ(phases, (std::vector<std::string>{"stopping", "saving", "finished"}));
      }
      EXPECT_EQ(program.wait_exit(), 0);
      EXPECT_EQ(processes_parented_here(), std::vector<pid_t>{});
    }
  }
}

}  // namespace
}  // namespace torvel
