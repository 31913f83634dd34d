// Test support for kill tests: a child process that reports each finished step through a pipe and
// is killed with SIGKILL after a given number of them, so that it dies somewhere inside the next.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "indexer/sidecar/annotation_operations.h"
#include "library/db/library_paths.h"

namespace torvel::testing {

// Runs `body` in a child process that reports one byte per finished step on the descriptor it is
// given, and kills it with SIGKILL after `reports` of them.
inline void kill_after_reports(const std::function<void(int report_fd)>& body, int reports) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    body(pipe_fds[1]);
    ::_exit(1);
  }
  ::close(pipe_fds[1]);
  for (int i = 0; i < reports; ++i) {
    char byte;
    ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(pipe_fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
}

// Rates pairs of `ids` (each with the one four places on) round after round with changing values,
// forever, reporting one byte per finished call.
[[noreturn]] inline void rate_forever(const LibraryPaths& paths, std::span<const std::int64_t> ids,
                                      int report_fd) {
  for (std::uint8_t round = 0;; ++round) {
    for (std::size_t i = 0; i < ids.size(); i += 2) {
      const std::vector<std::int64_t> pair{ids[i], ids[(i + 4) % ids.size()]};
      (void)set_rating_in_library(paths, pair, static_cast<std::uint8_t>((round + i) % 6));
      const char byte = 1;
      if (::write(report_fd, &byte, 1) != 1) ::_exit(1);
    }
  }
}

}  // namespace torvel::testing
