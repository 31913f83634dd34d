// torvel: the desktop program. The shell it runs on is chosen here and only here; until the
// desktop window exists it is the headless shell, driven by JSON lines on standard input (see
// platform/shell/headless_console.h), so the whole lifecycle runs as the desktop program's will.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "app/lifecycle/run_app.h"
#include "platform/shell/headless_console.h"
#include "platform/shell/headless_shell.h"

namespace {

std::mutex g_out_mutex;

void write_line(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  auto* shell = new torvel::HeadlessShell(torvel::console_event_sink(write_line));
  shell->set_window_op_observer(torvel::console_window_op_observer(write_line));
  torvel::start_headless_console(*shell, stdin, write_line);
  const int code = torvel::run_app(*shell);
  // The console's reader and the shell's threads may still be running: the process ends here
  // without tearing them down under them.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}
