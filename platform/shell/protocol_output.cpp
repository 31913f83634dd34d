// Moving standard output aside for a line protocol.
#include "platform/shell/protocol_output.h"

#include <fcntl.h>
#include <unistd.h>

namespace torvel {

std::FILE* take_stdout_for_protocol() {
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

}  // namespace torvel
