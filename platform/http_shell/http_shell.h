// The loopback HTTP shell: the Shell interface served to an ordinary browser on 127.0.0.1, for
// browser tests and development. One GLib main loop, run by run() on the calling thread, carries
// libsoup's server and every command handler, scheme handler and posted closure.
//
// Anything on the machine can reach a loopback port, and the commands can move files to the
// trash, so every request must carry the per-run token (header X-Torvel-Token, cookie, or the
// query key "t"; the first page load with "?t=" sets the cookie) and, when it names an Origin,
// come from this server's own origin. A refused request runs nothing: it is answered 403 as soon
// as its headers are in, and its connection is closed without reading its body.
//
// Routes (the page's side is ui/src/bridge/http.ts):
//   GET  /<file>            the app origin's files ("/" is "/index.html"); 404 for the rest
//                           (page documents with the pages' content policy, page_policy.h)
//   POST /ipc/<cmd>         body: JSON arguments, or raw bytes sent as application/octet-stream;
//                           200 with JSON or application/octet-stream bytes, 400 with the error text
//   POST /shell/<op>        the page's window operations on "main", pick_folder and open_url
//   GET  /events            server-sent events: "event: <name>" and "data: <payload>"; a stream
//                           with more than kEventStreamBacklog waiting is closed
//   ANY  /s/<scheme>/<path> the registered scheme handler, with the raw path, query and headers
//
// Windows are virtual: labels with a visibility state; every operation is recorded.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/loopback/soup_scheme.h"
#include "platform/shell/scripted_window.h"
#include "platform/shell/shell.h"
#include "platform/tasks/task_runtime.h"

namespace torvel {

// The largest request body taken; a larger one is refused with 413 and dropped as it is read.
inline constexpr std::size_t kHttpShellMaxBody = 64u << 20;

// The most event bytes an event stream may have waiting to be sent beyond what the system's
// socket buffers hold. A client that stops reading has its stream closed once more would wait,
// and misses the events from then on (a browser's EventSource opens the stream again), where an
// unread stream would keep every later event in memory.
inline constexpr std::size_t kEventStreamBacklog = 1u << 20;

struct HttpShellLimits {
  std::size_t max_body = kHttpShellMaxBody;
  std::size_t stream_backlog = kEventStreamBacklog;
  unsigned idle_seconds = kLoopbackIdleSeconds;      // see listen_soup_server
  unsigned header_seconds = kLoopbackHeaderSeconds;  // likewise
};

struct RecordedWindowOp {
  std::string label;
  WindowOp op;
  bool operator==(const RecordedWindowOp&) const = default;
};

class HttpShell final : public Shell {
 public:
  // `files` serves the app origin.
  explicit HttpShell(AppFileSource files, HttpShellLimits limits = {});
  // Closes the server and drops what is still queued for the main loop.
  ~HttpShell() override;
  HttpShell(const HttpShell&) = delete;
  HttpShell& operator=(const HttpShell&) = delete;

  // Listens on `address` ("127.0.0.1:0", "[::1]:8080"; port 0 picks a free one) and answers the
  // page's address with its token, "http://127.0.0.1:PORT/?t=TOKEN". Fails for an address that
  // is not a loopback IP literal, a port out of range, or a failed bind. Call once, before run(),
  // from any thread.
  tl::expected<std::string, std::string> listen(std::string_view address);

  void set_command_handler(CommandHandler handler) override;
  tl::expected<void, std::string> emit(std::string_view event, std::string json_payload) override;
  void register_scheme(std::string name, SchemeHandler handler) override;
  void post_to_main(std::function<void()> fn) override;
  bool on_main_thread() const override;
  TaskRuntime& runtime() override;
  bool has_window(std::string_view label) const override;
  tl::expected<void, std::string> window(std::string_view label, WindowOp op) override;
  // There is no dialog to show: always none.
  std::optional<std::string> pick_folder(std::string_view title) override;
  // Written to standard error as "title: text".
  void message_box(std::string_view title, std::string_view text) override;
  // Checks the allow-list and records the URL; nothing is opened.
  tl::expected<void, std::string> open_url(std::string_view url) override;
  int run(ShellRunConfig config) override;
  void request_exit(int code) override;
  tl::expected<std::string, std::string> resource_dir() const override;

  // A window asks to close: the run's close handler may prevent it, else the window closes.
  // From any thread; before run() has finished the set-up step the request waits until it has.
  void request_close(std::string label);

  std::optional<ScriptedWindow> window_state(const std::string& label) const;
  std::vector<RecordedWindowOp> window_ops() const;
  std::vector<std::string> opened_urls() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace torvel
