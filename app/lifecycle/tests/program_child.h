// Test support: the torvel program as a child process on a library directory, fed JSON lines on
// its standard input and read line by line from its standard output (and, when asked, its
// standard error), every wait bounded by a deadline. Killing it with SIGKILL leaves whatever it
// was writing half done.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tools/tests/child_lines.h"

namespace torvel::testing {

class ProgramChild {
 public:
  // `args` follow the program's path; with `read_stderr` its standard error is read too (a test
  // that asks for it reads it, or the program stops once the pipe is full). `env` adds NAME=VALUE
  // entries (the parent's LUMORA_ variables are never passed on). `program` replaces the built
  // program's path (a link to it elsewhere finds its resources beside itself).
  explicit ProgramChild(const std::filesystem::path& library_dir, std::vector<std::string> args = {"--headless"},
                        bool read_stderr = false, const std::vector<std::string>& env = {},
                        const std::filesystem::path& program = {}) {
    std::vector<std::string> env_text = {"LUMORA_LIB_DIR=" + library_dir.string(), "LUMORA_PERF_THUMB_WORKERS=2"};
    env_text.insert(env_text.end(), env.begin(), env.end());
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("LUMORA_", 0) != 0) env_text.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(),
                program.empty() ? std::string(TORVEL_BINARY_DIR) + "/app/entry/torvel" : program.string());
    const PipedChild child = spawn_piped(std::move(args), envp.data(), read_stderr);
    pid_ = child.pid;
    in_ = child.in;
    out_ = std::make_unique<LineReader>(child.out);
    if (read_stderr) err_ = std::make_unique<LineReader>(child.err);
  }
  ~ProgramChild() {
    if (pid_ > 0) kill_now();
    if (in_ >= 0) close(in_);
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    close(in_);
    in_ = -1;
  }

  // The next line of standard output, or nullopt at its end or when nothing came before the
  // deadline.
  std::optional<std::string> next_line(std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    return out_->next_line(deadline);
  }
  // Reads lines until one satisfies `match`; false at the end of output or after the deadline.
  bool wait_line(const std::function<bool(const std::string&)>& match,
                 std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    return out_->wait_line(match, deadline);
  }

  // As wait_line, on standard error (only with `read_stderr`).
  bool wait_error_line(const std::function<bool(const std::string&)>& match,
                       std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    return err_->wait_line(match, deadline);
  }
  pid_t pid() const { return pid_; }
  // Every line read so far from standard output, for failure messages.
  const std::vector<std::string>& lines() const { return out_->lines; }

  void kill_now() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // The exit code once the program has ended by itself.
  int wait_exit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  std::unique_ptr<LineReader> out_;
  std::unique_ptr<LineReader> err_;
};

}  // namespace torvel::testing
