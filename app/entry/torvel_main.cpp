// torvel: the desktop program. The shell it runs on is chosen here and only here: the desktop
// window (GTK and WebKitGTK) when a display can be opened, otherwise, or with --headless, the
// headless shell driven by JSON lines on standard input (see platform/shell/headless_console.h),
// on which the whole lifecycle runs as it does in the window. --dev-http=ADDR:PORT serves the
// interface to a browser instead (platform/http_shell), printing the page's address as the one
// line of standard output. --add-root FOLDER adds FOLDER to the library's roots once the window's
// or the loopback shell's application has started, as the Folder Manager's "add folder" does. An
// argument the program does not know is named on standard error and changes nothing. Without the
// window, standard output carries only the protocol's lines; the program's log lines that would go
// there go to standard error (platform/shell/protocol_output.h).
//
// SIGTERM, SIGINT and SIGHUP (how the desktop, a terminal and a service manager ask a program to
// quit; SIGHUP only when the program was not started with it ignored, as under nohup) ask the
// main window to close, exactly as its close button does, in every shell: the
// orderly shutdown runs and the program exits with its status; a signal while it runs changes
// nothing. They are caught from before the libraries' initialisers run: one that comes while they
// run, the display opens or the shell is made is kept and acted on once the shell exists. The end
// of the headless console's input closes the main window too; a shutdown that fails then ends the
// program with status 1. At each start the fast-index sockets a killed run left behind are removed.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "indexer/fast_index/helper_args.h"
#include "indexer/fast_index/stale_sockets.h"
#include "indexer/video/ffmpeg_location.h"
#include "app/commands/command_dispatch.h"
#include "app/wiring/command_table.h"
#include "app/wiring/run_app.h"
#include "app/ui_assets/ui_assets.h"
#include "platform/gtk_shell/gtk_shell.h"
#include "platform/gtk_shell/sound_output.h"
#include "platform/http_shell/http_shell.h"
#include "platform/memory/allocator.h"
#include "platform/shell/headless_console.h"
#include "platform/shell/headless_shell.h"
#include "platform/shell/protocol_output.h"
#include "platform/shell/startup_trace.h"

namespace {

// The protocol's lines: standard output, or without the window the original standard output
// kept for them.
using torvel::write_protocol_line;

[[noreturn]] void end_process(int code) {
  // The shell's threads (and the console's reader) may still be running: the process ends here
  // without tearing them down under them.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// The stop signals' pipe: the handler writes one byte into it for each signal; the stop-signals
// thread reads them. Both ends are closed on exec, so no child inherits them.
int g_stop_pipe[2] = {-1, -1};

void note_stop_signal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds requests enough: the byte may be dropped.
  [[maybe_unused]] const ssize_t written = ::write(g_stop_pipe[1], &byte, 1);
  errno = saved;
}

// From here on each stop signal is only noted, never the end of the process by the signal's
// default action; nothing acts on it until close_main_on_stop_signals. False when no pipe could
// be made: the default actions stay. Only system calls, so that it can run before any library's
// initialisers. A fast-index helper (`argv[1]`) keeps the default actions.
bool catch_stop_signals(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], torvel::kHelperSwitch) == 0) return true;
  if (g_stop_pipe[0] >= 0) return true;
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return false;
  if (::fcntl(g_stop_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
    ::close(g_stop_pipe[0]);
    ::close(g_stop_pipe[1]);
    g_stop_pipe[0] = g_stop_pipe[1] = -1;
    return false;
  }
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // A hang-up ignored by whoever started the program (`nohup torvel`) stays ignored, as daemons
  // and shells leave it: closing the terminal must not end a program started to outlive it.
  struct sigaction inherited {};
  if (::sigaction(SIGHUP, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
    ::sigaction(SIGHUP, &action, nullptr);
  }
  return true;
}

// The program's own first step: the loader runs the executable's pre-initialisers once every
// library is mapped and relocated, before any library's initialisers (GLib's, WebKit's, ICU's,
// which take most of the time between the launch and main). A signal before it still ends the
// process.
void catch_stop_signals_first(int argc, char** argv, char**) { (void)catch_stop_signals(argc, argv); }
[[gnu::section(".preinit_array"), gnu::used]] void (*kCatchStopSignalsFirst)(int, char**,
                                                                             char**) = catch_stop_signals_first;

// Once the shell exists: a thread of its own asks for the close for each signal noted, those noted
// before first, and the shell carries it out on its main loop (after its set-up step when the
// signal came before). For the rest of the process's life.
void close_main_on_stop_signals(std::function<void()> close_main) {
  std::thread([close_main = std::move(close_main)] {
    pthread_setname_np(pthread_self(), "stop-signals");
    char byte = 0;
    for (;;) {
      const ssize_t n = ::read(g_stop_pipe[0], &byte, 1);
      if (n == 1) {
        close_main();
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }).detach();
}

// Queued before the shell runs: the window's loop and the loopback shell's loop both take it
// after the set-up step has published the state.
void add_root_when_started(torvel::Shell& shell, const std::string& folder) {
  if (folder.empty()) return;
  shell.post_to_main([&shell, folder] {
    torvel::CommandRequest request;
    request.name = "add_folder";
    request.payload = nlohmann::json({{"path", folder}});
    request.reply = torvel::ReplyHandle([folder](torvel::CommandAnswer answer) {
      if (answer.kind == torvel::CommandAnswer::Kind::Failure) {
        std::fprintf(stderr, "torvel: adding %s as a root failed: %s\n", folder.c_str(), answer.text.c_str());
      }
    });
    (void)torvel::dispatch_command(shell, request);
  });
}

// The shutdowns as the console's events tell them: whether one runs, and how the last one ended.
class ShutdownWatch {
 public:
  void see(const std::string& event, const std::string& payload) {
    if (event != "shutdown-progress") return;
    const nlohmann::json progress = nlohmann::json::parse(payload, nullptr, false);
    if (!progress.is_object()) return;
    const std::string phase = progress.value("phase", "");
    std::lock_guard lock(mutex_);
    if (phase == "stopping" || phase == "saving") {
      running_ = true;
    } else if (phase == "finished" || phase == "error") {
      running_ = false;
      failure_.reset();
      if (phase == "error") {
        const auto message = progress.find("message");
        failure_ = message != progress.end() && message->is_string() ? message->get<std::string>() : phase;
      }
    }
    changed_.notify_all();
  }
  // Once no shutdown runs: the message of the last one when it failed.
  std::optional<std::string> wait_until_ended() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !running_; });
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  std::optional<std::string> failure_;
};

// The end of the console's input closes the main window. A shutdown that then fails would wait
// for a close that nobody is left to give, so the program ends instead, with status 1 and the
// failure on standard error (the shutdown has named its causes there already). One that succeeds
// ends the program through the shell.
void close_at_end_of_input(torvel::HeadlessShell& shell, ShutdownWatch& watch) {
  shell.request_close("main");
  // Once the close has been handled, a shutdown it started (or one already running) shows as
  // running.
  shell.drain_main();
  if (std::optional<std::string> failure = watch.wait_until_ended()) {
    std::fprintf(stderr, "torvel: the input has ended and the shutdown failed, so the program exits: %s\n",
                 failure->c_str());
    end_process(1);
  }
}

[[noreturn]] void run_headless() {
  torvel::take_stdout_for_protocol();
  auto* watch = new ShutdownWatch;
  auto* shell = new torvel::HeadlessShell([watch, print = torvel::console_event_sink(write_protocol_line)](
                                              const std::string& event, const std::string& payload) {
    watch->see(event, payload);
    print(event, payload);
  });
  close_main_on_stop_signals([shell] { shell->request_close("main"); });
  shell->set_window_op_observer(torvel::console_window_op_observer(write_protocol_line));
  torvel::start_headless_console(*shell, stdin, write_protocol_line,
                                 [shell, watch] { close_at_end_of_input(*shell, *watch); });
  end_process(torvel::run_app(*shell));
}

std::optional<torvel::AppFile> app_file(std::string_view path) {
  auto asset = torvel::find_ui_asset(path);
  if (!asset) return std::nullopt;
  return torvel::AppFile{asset->bytes, asset->mime};
}

[[noreturn]] void run_dev_http(std::string_view address, const std::string& root) {
  torvel::take_stdout_for_protocol();
  auto* shell = new torvel::HttpShell(app_file);
  close_main_on_stop_signals([shell] { shell->request_close("main"); });
  auto url = shell->listen(address);
  if (!url) {
    std::fprintf(stderr, "torvel: --dev-http: %s\n", url.error().c_str());
    end_process(2);
  }
  write_protocol_line(*url);
  add_root_when_started(*shell, root);
  end_process(torvel::run_app(*shell));
}

// TORVEL_TEST_PAGE_SCRIPT names a script file that the window smoke test runs in every page;
// nothing else sets it.
std::string test_page_script() {
  const char* path = std::getenv("TORVEL_TEST_PAGE_SCRIPT");
  if (path == nullptr || *path == '\0') return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// TORVEL_TEST_PRINT_FILE answers the page's print requests in the window tests, in place of the
// print dialog: the PDF file to print to, or several answers one a line ("cancel" or a file);
// nothing else sets it.
std::string test_print_answers() {
  const char* path = std::getenv("TORVEL_TEST_PRINT_FILE");
  return path != nullptr ? std::string(path) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  // A fast-index helper is that and nothing else: nothing of the application starts in it, and
  // the signals keep their default actions there.
  if (auto [helper, code] = torvel::run_fast_index_helper_if_requested(argc, argv); helper) return code;
  // Done already before the libraries' initialisers; here only its failure is told.
  if (!catch_stop_signals(argc, argv)) std::perror("torvel: the stop signals cannot be caught");
  torvel::trace_startup("main");
  // Before any thread starts, so that the heap count holds from the first thread on.
  (void)torvel::tune_allocator_for_image_buffers();
  // Before any thread starts: the web processes inherit the media pipeline's setting.
  torvel::send_media_sound_nowhere_without_output();
  // The once-only ffmpeg lookup starts ffmpeg and waits for its answer, which takes a while on a
  // busy machine. Begun here on a thread of its own, it runs beside the display's and the windows'
  // start, and the set-up step, which would otherwise run it on the main thread before the splash
  // can be drawn, finds its answer ready or waits only for the rest of it.
  std::thread([] { (void)torvel::find_ffmpeg(); }).detach();
  (void)torvel::remove_stale_fast_index_sockets(::geteuid());
  constexpr std::string_view kDevHttp = "--dev-http=";
  bool headless = false;
  std::optional<std::string_view> dev_http;
  std::string root;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kDevHttp)) {
      dev_http = arg.substr(kDevHttp.size());
    } else if (arg == "--headless") {
      headless = true;
    } else if (arg == "--add-root" && i + 1 < argc && *argv[i + 1] != '\0') {
      root = argv[++i];
    } else {
      std::fprintf(stderr,
                   "torvel: unknown argument ignored: %s (usage: torvel [--headless] [--add-root FOLDER] "
                   "[--dev-http=127.0.0.1:PORT])\n",
                   argv[i]);
    }
  }
  if (dev_http) run_dev_http(*dev_http, root);
  if (headless && !root.empty()) {
    std::fprintf(stderr, "torvel: --add-root needs the window\n");
    return 2;
  }
  if (headless) run_headless();

  torvel::GtkShellOptions options;
  options.files = app_file;
  options.test_page_script = test_page_script();
  options.test_print_answers = test_print_answers();
  auto shell = torvel::GtkShell::create(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "torvel: %s, so it runs without a window, reading commands on standard input\n",
                 shell.error().c_str());
    if (!root.empty()) std::fprintf(stderr, "torvel: without the window %s is not added\n", root.c_str());
    run_headless();
  }
  torvel::trace_startup("display opened");
  close_main_on_stop_signals([window = shell->get()] { window->request_close("main"); });
  add_root_when_started(**shell, root);
  end_process(torvel::run_app(**shell));
}
