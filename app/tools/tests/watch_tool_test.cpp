// torvel-invoke --watch as a child process: it adds the root, scans it, prints the events of a
// file created afterwards from outside, and ends cleanly on SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tools/tests/child_lines.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

bool is_event(const std::string& line, const char* name,
              const std::function<bool(const nlohmann::json&)>& payload) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  return j.is_object() && j.value("event", "") == name && payload(j["payload"]);
}

TEST(WatchTool, KeepsTheLibraryInStepUntilSigterm) {
  const fs::path dir = fs::temp_directory_path() / ("torvel-watch-tool-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "photos");
  std::ofstream(dir / "photos" / "a.jpg", std::ios::binary) << "\xFF\xD8\xFF\xD9";
  const std::string root = fs::canonical(dir / "photos").string();

  testing::PipedChild child = testing::spawn_piped({std::string(TORVEL_BINARY_DIR) + "/app/tools/torvel-invoke",
                                                    "--lib", (dir / "lib").string(), "--watch", root + "/"});
  ::close(child.in);
  const pid_t pid = child.pid;
  testing::LineReader output(child.out);

  // The root is added without its trailing "/", scanned, and then watched.
  EXPECT_TRUE(output.wait_line([](const std::string& l) { return l == R"({"ok":null})"; }));
  EXPECT_TRUE(output.wait_line([&](const std::string& l) {
    return is_event(l, "scan-progress", [&](const auto& p) { return p["root"] == root && p["finished"] == true; });
  }));
  EXPECT_TRUE(output.wait_line(
      [](const std::string& l) { return is_event(l, "worker-pause-status", [](const auto&) { return true; }); }));
  // Standard input at its end does not stop the tool: only the signal does.
  std::ofstream(dir / "photos" / "new.jpg", std::ios::binary) << "\xFF\xD8\xFF\xD9 new";
  EXPECT_TRUE(output.wait_line([&](const std::string& l) {
    return is_event(l, "scan-file-added",
                    [&](const auto& p) { return p["root"] == root && p["filename"] == "new.jpg"; });
  })) << ::testing::PrintToString(output.lines);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_FALSE(output.wait_line([](const std::string&) { return false; }));  // reads to the end
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace torvel
