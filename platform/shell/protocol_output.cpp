// Moving standard output aside for a line protocol.
#include "platform/shell/protocol_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace torvel {
namespace {

std::mutex g_out_mutex;
// Where the protocol's lines go: standard output, or the original standard output kept for them.
std::FILE* g_out = stdout;

std::FILE* kept_stdout() {
  std::fflush(stdout);
  const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (kept < 0) return stdout;
  std::FILE* out = ::fdopen(kept, "w");
  if (out == nullptr) {
    ::close(kept);
    return stdout;
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fclose(out);
    return stdout;
  }
  return out;
}

// Writes `line` and a newline to `out` and flushes it, holding the stream's own lock throughout,
// so that a line written to the same stream from another thread never falls inside it.
void write_whole_line(std::FILE* out, const std::string& line) {
  ::flockfile(out);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
  ::funlockfile(out);
}

}  // namespace

void take_stdout_for_protocol() {
  std::FILE* out = kept_stdout();
  std::lock_guard<std::mutex> lock(g_out_mutex);
  g_out = out;
}

void write_protocol_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  write_whole_line(g_out, line);
}

// Only the stream's lock: once the protocol has its own stream, a log line that waits on a full
// standard error never holds up the protocol's lines.
void write_log_output_line(const std::string& line) { write_whole_line(stdout, line); }

}  // namespace torvel
