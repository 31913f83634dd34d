// torvel: the desktop program. The shell it runs on is chosen here and only here; until the
// desktop window exists it is the headless shell, driven by JSON lines on standard input (see
// platform/shell/headless_console.h), so the whole lifecycle runs as the desktop program's will.
// `--dev-http=ADDR:PORT` serves the interface to a browser instead (platform/http_shell), printing
// the page's address as the one line of standard output.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/lifecycle/run_app.h"
#include "app/ui_assets/ui_assets.h"
#include "platform/http_shell/http_shell.h"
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

std::optional<torvel::AppFile> app_file(std::string_view path) {
  auto asset = torvel::find_ui_asset(path);
  if (!asset) return std::nullopt;
  return torvel::AppFile{asset->bytes, asset->mime};
}

int run_dev_http(std::string_view address) {
  auto* shell = new torvel::HttpShell(app_file);
  auto url = shell->listen(address);
  if (!url) {
    std::fprintf(stderr, "torvel: --dev-http: %s\n", url.error().c_str());
    return 2;
  }
  write_line(*url);
  return torvel::run_app(*shell);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kDevHttp = "--dev-http=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kDevHttp)) {
      const int code = run_dev_http(arg.substr(kDevHttp.size()));
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(code);
    }
  }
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
