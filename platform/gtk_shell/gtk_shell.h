// The desktop shell: the Shell interface over GTK 3 windows, each holding one WebKitGTK 4.1 web
// view. Pages load from the app origin (app://localhost/, the files of an AppFileSource); they
// reach the program through script messages to the handler "torvel" (bridge_message.h), receive
// events through window.__torvel.dispatch(name, payload), and load pictures from the registered
// URL schemes. The media element, which takes no custom scheme, loads the media scheme from a
// loopback address (loopback_scheme_server.h) that the main window's page finds in
// window.__torvelMediaBase. Everything that touches GTK or WebKit runs on the thread that made
// the shell and runs its loop; other threads reach it through post_to_main().
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gtk_shell/bridge_message.h"
#include "platform/gtk_shell/main_queue.h"
#include "platform/gtk_shell/print_request.h"
#include "platform/shell/shell.h"
#include "platform/tasks/task_runtime.h"

typedef struct _WebKitWebView WebKitWebView;

namespace torvel {

class LoopbackSchemeServer;
class PageReply;

struct GtkShellOptions {
  AppFileSource files;  // the app origin's files; a path it does not know answers 404
  // For tests only, empty otherwise: a script run at the start of every page, and the pages'
  // console messages written to standard output, so a test can watch the pages from outside.
  std::string test_page_script;
  // For tests only, empty otherwise: how the page's print requests are answered in place of the
  // print dialog, one answer a line (print_request.h): "cancel", or a PDF file that WebKit's print
  // operation prints to with the paper the dialog would have opened on. Each print says
  // "[print] printed", "[print] cancelled" or "[print] failed: WHY" on standard error as it ends.
  std::string test_print_answers;
};

class GtkShell final : public Shell {
 public:
  // Initialises GTK on the calling thread, which becomes the main thread. Fails when there is no
  // display to open, or when the app origin's files hold no reply script (bridge_reply.h).
  static tl::expected<std::unique_ptr<GtkShell>, std::string> create(GtkShellOptions options);
  ~GtkShell() override;

  void set_command_handler(CommandHandler handler) override;
  // Posts the event to the main loop, which hands it to the page of every window that is open
  // then. Fails at once for a name a page cannot listen to or a payload that is not UTF-8.
  tl::expected<void, std::string> emit(std::string_view event, std::string json_payload) override;
  // Schemes registered before run() are given to WebKit in the order registered, after the app
  // origin's own scheme; a later registration replaces the handler of a known name only.
  void register_scheme(std::string name, SchemeHandler handler) override;
  void post_to_main(std::function<void()> fn) override;
  bool on_main_thread() const override;
  TaskRuntime& runtime() override;
  bool has_window(std::string_view label) const override;
  // From another thread these wait for the main loop to carry them out; they fail once it has
  // stopped.
  tl::expected<void, std::string> window(std::string_view label, WindowOp op) override;
  std::optional<std::string> pick_folder(std::string_view title) override;
  void message_box(std::string_view title, std::string_view text) override;
  // Refuses a URL outside the opener's allow-list (window_grants.h), else hands it to the
  // desktop's default application.
  tl::expected<void, std::string> open_url(std::string_view url) override;
  int run(ShellRunConfig config) override;
  void request_exit(int code) override;
  // "resources" beside the executable.
  tl::expected<std::string, std::string> resource_dir() const override;

  // A window asks to close, as when the user clicks its close button: on the main loop, the run's
  // close handler may prevent it; otherwise the window closes. From any thread; nothing happens
  // for a label without an open window.
  void request_close(std::string label);

  struct Window;  // one window with its web view; touched on the main thread only

 private:
  explicit GtkShell(GtkShellOptions options);

  // Runs `fn` on the main thread and answers its result: at once on the main thread, otherwise
  // after waiting for the loop; an error when the loop has stopped.
  template <class T>
  tl::expected<T, std::string> on_main(std::function<tl::expected<T, std::string>()> fn);

  void create_window(const WindowSpec& wanted);
  // Starts loading the page of the window `label`; main thread only.
  void load_page(const std::string& label);
  // The loop's first step once the windows are drawn: starts the pages' loads, runs the set-up
  // hook and lets the main queue run; a failed set-up ends the loop with 101. Main thread only.
  void start_pages_and_setup(const ShellRunConfig& config);
  void invoke(Window& window, BridgeInvoke call, std::shared_ptr<PageReply> page);
  void shell_op(Window& window, const BridgeOp& call, std::shared_ptr<PageReply> page);
  // Serves the app origin's file to the page of `window`, its documents with the window's policy.
  void serve_app_file(SchemeRequest request, const std::string& window, SchemeResponder responder);
  std::vector<std::string> scheme_names();          // the registered schemes, in registration order
  std::string label_of(WebKitWebView* view) const;  // "" for a view of no open window
  void register_uri_scheme(const std::string& name);
  SchemeHandler handler_of(std::string_view scheme);  // empty when none is registered
  void close_requested(Window& window);
  // A print has ended: the pages hear it through "print-ended" (print_request.h).
  void print_ended(std::string_view outcome, std::string_view error = {});
  void window_destroyed(Window& window);
  void deliver_event(const std::string& name, const std::string& payload);
  Window* window_on_main(std::string_view label);
  tl::expected<void, std::string> window_op_on_main(std::string_view label, WindowOp op);
  std::optional<std::string> pick_folder_on_main(std::string_view title);

  // The bridge and the schemes, called from WebKit's signals on the main thread.
  friend struct GtkShellCallbacks;

  GtkShellOptions options_;
  const std::thread::id main_thread_;
  MainQueue queue_;

  std::mutex handler_mutex_;
  CommandHandler command_handler_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;  // in registration order
  std::vector<std::string> schemes_given_to_webkit_;            // main thread only
  std::unique_ptr<LoopbackSchemeServer> media_loopback_;        // while run() runs; main thread only
  std::string bridge_reply_script_;                             // the page's, run first in every page
  TestPrintAnswers test_print_answers_;                         // main thread only

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // closed ones stay, marked

  std::once_flag runtime_once_;
  std::unique_ptr<TaskRuntime> runtime_;

  // Main thread only (running_ is read anywhere).
  std::function<bool(std::string_view)> on_close_requested_;
  std::function<bool(int)> on_exit_requested_;
  std::optional<int> exit_code_;
  std::atomic<bool> running_{false};
};

}  // namespace torvel
