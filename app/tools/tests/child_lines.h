// Test support: a program of ours started as a child with its standard input and output on pipes,
// and its output read line by line with a deadline, so a child that stops printing fails the test
// instead of hanging it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace torvel::testing {

struct PipedChild {
  pid_t pid = -1;
  int in = -1;   // the write end of the child's standard input
  int out = -1;  // the read end of the child's standard output
  int err = -1;  // the read end of its standard error, when asked for; else the test's own
};

// Starts args[0] with `args` and `envp`; a failed start fails the test and leaves pid at -1.
inline PipedChild spawn_piped(std::vector<std::string> args, char** envp = environ, bool pipe_stderr = false) {
  signal(SIGPIPE, SIG_IGN);  // a child that ends early must fail the test, not kill it
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  if (pipe_stderr) {
    EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (pipe_stderr) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  PipedChild child;
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp), 0) << args[0];
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  if (pipe_stderr) {
    close(err_pipe[1]);
    child.err = err_pipe[0];
  }
  return child;
}

// Reads the lines of `fd`, which it owns and closes.
class LineReader {
 public:
  explicit LineReader(int fd = -1) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() {
    if (fd_ >= 0) close(fd_);
  }

  // The next line, or nullopt at the end of the output or when nothing came before the deadline.
  std::optional<std::string> next_line(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        lines.push_back(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
        return lines.back();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads lines until one satisfies `match`; false at the end of the output or after the deadline.
  bool wait_line(const std::function<bool(const std::string&)>& match,
                 std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      auto line = next_line(left);
      if (!line) return false;
      if (match(*line)) return true;
    }
  }

  // Every line read so far, for failure messages.
  std::vector<std::string> lines;

 private:
  int fd_;
  std::string buffer_;
};

// The processes whose parent is this process. With the test made a subreaper
// (prctl PR_SET_CHILD_SUBREAPER), what a child started and left behind when it ended comes here.
inline std::vector<pid_t> processes_parented_here() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == ::getpid()) found.push_back(std::stoi(name));
    }
  }
  return found;
}

}  // namespace torvel::testing
