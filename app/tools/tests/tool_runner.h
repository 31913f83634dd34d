// Test support: runs the torvel-invoke tool as a child process on a library directory and
// collects its standard output lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace torvel {

// Runs the tool on `dir` (then `extra_args`) with `input` on standard input; returns its standard
// output as lines.
inline std::vector<std::string> run_tool(const std::filesystem::path& dir, const std::string& input,
                                         const std::vector<std::string>& extra_args = {}) {
  signal(SIGPIPE, SIG_IGN);  // a tool that ends early must fail the test, not kill it
  int in_pipe[2];
  int out_pipe[2];
  EXPECT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::string tool = std::string(TORVEL_BINARY_DIR) + "/app/tools/torvel-invoke";
  std::string dir_text = dir.string();
  std::vector<std::string> args = {tool, "--lib", dir_text};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  EXPECT_EQ(spawned, 0) << tool;
  // Written from a thread of its own, so a full output pipe can never stall the input.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);
  });
  std::string output;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  writer.join();
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> lines;
  std::istringstream split(output);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  return lines;
}

}  // namespace torvel
