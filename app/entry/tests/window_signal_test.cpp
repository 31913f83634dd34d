// The desktop window asked to quit by SIGTERM, as the desktop asks a program when the session
// ends: the real torvel program, in an X server of its own, on a library whose root it scans as it
// starts. The signal runs the orderly shutdown exactly as closing the main window does: its
// progress reaches the page, the program ends with 0, the databases are whole and no process it
// started is left; also for a signal that comes while the display is still being opened.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/entry/tests/page_lines.h"
#include "app/tools/tests/child_lines.h"
#include "library/db/connection.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string integrity_of(const fs::path& db) {
  auto conn = Connection::open(db, SQLITE_OPEN_READONLY);
  if (!conn) return "open: " + conn.error().text();
  auto stmt = conn->prepare("PRAGMA integrity_check");
  if (!stmt) return "prepare: " + stmt.error().text();
  auto row = stmt->step();
  if (!row || !*row) return "no answer";
  return stmt->column_text(0).value_or("not a text");
}

// The program's environment: the test's own without its LUMORA_ variables, then `entries`.
std::vector<std::string> program_env(std::vector<std::string> entries) {
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("LUMORA_", 0) != 0) entries.push_back(*e);
  }
  return entries;
}

// torvel with `args` on `env_text`, its standard error read with its standard output (WebKit
// writes the page's console there).
PipedChild spawn_torvel(std::vector<std::string>& env_text, const std::vector<std::string>& args) {
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                   std::string(TORVEL_BINARY_DIR) + "/app/entry/torvel"};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_piped(std::move(argv), envp.data());
}

// The processes this test still parents once the web view's own processes, which end once the
// program has, had a bounded while to go.
std::vector<pid_t> children_left() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<pid_t> left = processes_parented_here();
  while (!left.empty() && std::chrono::steady_clock::now() < until) {
    for (pid_t pid : left) (void)::waitpid(pid, nullptr, WNOHANG);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    left = processes_parented_here();
  }
  return left;
}

TEST(DesktopWindow, SigtermRunsTheOrderlyShutdownAsClosingTheMainWindowDoes) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path base = fs::path(TORVEL_BINARY_DIR) / "window-signal";
  fs::remove_all(base);
  const fs::path library = base / "library";
  const fs::path photos = base / "photos";
  fs::create_directories(library);
  for (int folder = 0; folder < 4; ++folder) {
    fs::create_directories(photos / std::to_string(folder));
    for (int i = 0; i < 1000; ++i)
      std::ofstream(photos / std::to_string(folder) / ("p" + std::to_string(i) + ".jpg")) << "\xFF\xD8\xFF\xD9";
  }
  // The smoke test's page script, reporting only.
  const fs::path script = base / "signal-page.js";
  std::ifstream smoke(fs::path(TORVEL_SOURCE_DIR) / "app/entry/tests/smoke_page.js");
  std::ofstream(script) << "const smokeEventsOnly = true;\n" << smoke.rdbuf();
  std::vector<std::string> env_text =
      program_env({"LUMORA_LIB_DIR=" + library.string(), "LUMORA_PERF_THUMB_WORKERS=2",
                   "TORVEL_TEST_PAGE_SCRIPT=" + script.string()});
  PipedChild child = spawn_torvel(env_text, {"--add-root", photos.string()});
  ASSERT_GT(child.pid, 0);
  PageLines lines(child.out);

  // The main window's page has loaded, with the set-up step run before it: the program runs (most
  // likely still scanning) and the page hears its events.
  ASSERT_TRUE(lines.wait("/index.html", "loaded")) << lines.transcript();
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  ASSERT_TRUE(lines.saw("\"shutdown-progress\"")) << lines.transcript();
  // A second signal while the shutdown runs changes nothing.
  ::kill(child.pid, SIGTERM);
  lines.read_to_end();
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.in);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << lines.transcript();
  std::vector<std::string> phases;
  for (const json& event : lines.all("/index.html", "event")) {
    if (event["name"] == "shutdown-progress") phases.push_back(event["payload"].value("phase", ""));
  }
  // The program exits once its last report is sent, so the page may go away before it has heard
  // the later ones (on a busy machine even "saving"): what it heard is the reports' order, from the
  // first, with nothing else among them.
  const std::vector<std::string> order{"stopping", "saving", "finished"};
  ASSERT_GE(phases.size(), 1u) << lines.transcript();
  ASSERT_LE(phases.size(), order.size()) << lines.transcript();
  EXPECT_EQ(phases,
            std::vector<std::string>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(phases.size())))
      << lines.transcript();
  EXPECT_EQ(integrity_of(library / "library.db"), "ok");
  EXPECT_EQ(integrity_of(library / "thumbs.db"), "ok");
  const std::vector<pid_t> left = children_left();
  EXPECT_EQ(left, std::vector<pid_t>{});
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  fs::remove_all(base);
}

// SIGTERM as soon as the program's main begins (its first trace line), while the window's display
// is still being opened and long before any window exists: the program does not end by the
// signal, but runs the orderly shutdown once its set-up step has run and ends with 0.
TEST(DesktopWindow, ASigtermWhileTheDisplayOpensRunsTheOrderlyShutdown) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path base = fs::path(TORVEL_BINARY_DIR) / "window-early-signal";
  fs::remove_all(base);
  const fs::path library = base / "library";
  fs::create_directories(library);
  std::vector<std::string> env_text =
      program_env({"LUMORA_LIB_DIR=" + library.string(), "LUMORA_PERF_THUMB_WORKERS=2", "TORVEL_STARTUP_TRACE=1"});
  PipedChild child = spawn_torvel(env_text, {});
  ASSERT_GT(child.pid, 0);
  PageLines lines(child.out);
  ASSERT_TRUE(lines.saw("[startup] trace ")) << lines.transcript();
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  lines.read_to_end();
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.in);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << lines.transcript();
  EXPECT_TRUE(lines.saw("set-up: library worker started")) << lines.transcript();
  EXPECT_EQ(integrity_of(library / "library.db"), "ok");
  EXPECT_EQ(integrity_of(library / "thumbs.db"), "ok");
  const std::vector<pid_t> left = children_left();
  EXPECT_EQ(left, std::vector<pid_t>{});
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  fs::remove_all(base);
}

}  // namespace
}  // namespace torvel::testing
