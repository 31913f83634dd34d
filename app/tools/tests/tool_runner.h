// Test support: runs the torvel-invoke tool as a child process on a library directory and
// collects its standard output lines.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/tools/tests/child_lines.h"

namespace torvel {

// Reads `fd` to its end and closes it.
inline std::string read_pipe_text(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// Runs the tool on `dir` (then `extra_args`) with `input` on standard input, in the environment
// `envp`; returns its standard output as lines, and with `standard_error` keeps what it wrote there.
inline std::vector<std::string> run_tool(const std::filesystem::path& dir, const std::string& input,
                                         const std::vector<std::string>& extra_args = {},
                                         std::string* standard_error = nullptr, char** envp = environ) {
  std::vector<std::string> args = {std::string(TORVEL_BINARY_DIR) + "/app/tools/torvel-invoke", "--lib",
                                   dir.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  const testing::PipedChild child = testing::spawn_piped(std::move(args), envp, standard_error != nullptr);
  // Read on a thread of its own, so a full error pipe can never stall the child.
  std::thread error_reader([&] {
    if (child.err >= 0) *standard_error = read_pipe_text(child.err);
  });
  // Written from a thread of its own, so a full output pipe can never stall the input.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(child.in, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(child.in);
  });
  const std::string output = read_pipe_text(child.out);
  writer.join();
  error_reader.join();
  int status = 0;
  if (child.pid > 0) waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> lines;
  std::istringstream split(output);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  return lines;
}

}  // namespace torvel
