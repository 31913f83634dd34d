// torvel-invoke --watch as a child process: it adds the root, scans it, prints the events of a
// file created afterwards from outside, and ends cleanly on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace torvel {
namespace {

namespace fs = std::filesystem;

// The tool's standard output, read line by line with a deadline, so a tool that stops printing
// fails the test instead of hanging it.
class ToolOutput {
 public:
  explicit ToolOutput(int fd) : fd_(fd) {}
  ~ToolOutput() { ::close(fd_); }

  // Reads until a line satisfies `match` (true) or the output ends or 60 s pass (false).
  bool read_until(const std::function<bool(const std::string&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        lines.push_back(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        if (match(lines.back())) return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::vector<std::string> lines;

 private:
  int fd_;
  std::string buffer_;
};

bool is_event(const std::string& line, const char* name, const std::function<bool(const nlohmann::json&)>& payload) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  return j.is_object() && j.value("event", "") == name && payload(j["payload"]);
}

TEST(WatchTool, KeepsTheLibraryInStepUntilSigterm) {
  const fs::path dir = fs::temp_directory_path() / ("torvel-watch-tool-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "photos");
  std::ofstream(dir / "photos" / "a.jpg", std::ios::binary) << "\xFF\xD8\xFF\xD9";
  const std::string root = fs::canonical(dir / "photos").string();

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> args = {std::string(TORVEL_BINARY_DIR) + "/app/tools/torvel-invoke", "--lib",
                                   (dir / "lib").string(), "--watch", root + "/"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ToolOutput output(out[0]);

  // The root is added without its trailing "/", scanned, and then watched.
  EXPECT_TRUE(output.read_until([](const std::string& l) { return l == R"({"ok":null})"; }));
  EXPECT_TRUE(output.read_until([&](const std::string& l) {
    return is_event(l, "scan-progress", [&](const auto& p) { return p["root"] == root && p["finished"] == true; });
  }));
  EXPECT_TRUE(output.read_until([](const std::string& l) {
    return is_event(l, "worker-pause-status", [](const auto&) { return true; });
  }));
  // Standard input at its end does not stop the tool: only the signal does.
  std::ofstream(dir / "photos" / "new.jpg", std::ios::binary) << "\xFF\xD8\xFF\xD9 new";
  EXPECT_TRUE(output.read_until([&](const std::string& l) {
    return is_event(l, "scan-file-added",
                    [&](const auto& p) { return p["root"] == root && p["filename"] == "new.jpg"; });
  })) << ::testing::PrintToString(output.lines);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_FALSE(output.read_until([](const std::string&) { return false; }));  // reads to the end
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace torvel
