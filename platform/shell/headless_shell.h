// The headless shell: the Shell interface without windows, for tests and the torvel-invoke tool.
// A "main loop" thread runs every command handler, scheme handler and posted closure in order,
// as a desktop shell's event loop would; events go to an event sink (or are recorded); the task
// runtime is created on first use. Window operations, the folder picker, message boxes and URL
// opening act on a small in-memory model that tests can read and script.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/scripted_window.h"
#include "platform/shell/shell.h"
#include "platform/tasks/task_runtime.h"

namespace torvel {

// Receives every emitted event, one call at a time, in emission order, from any thread.
using EventSink = std::function<void(const std::string& event, const std::string& payload)>;

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

class HeadlessShell final : public Shell {
 public:
  // Without a sink, events are only recorded (see events()); with one, they are recorded and
  // handed to it. The windows "main" (hidden) and "splash" (visible) exist from the start.
  explicit HeadlessShell(EventSink sink = nullptr);
  // Runs what is already queued on the main loop, stops it, then shuts the runtime down.
  ~HeadlessShell() override;

  void set_command_handler(CommandHandler handler) override;
  tl::expected<void, std::string> emit(std::string_view event, std::string json_payload) override;
  void register_scheme(std::string name, SchemeHandler handler) override;
  void post_to_main(std::function<void()> fn) override;
  bool on_main_thread() const override;
  TaskRuntime& runtime() override;
  bool has_window(std::string_view label) const override;
  tl::expected<void, std::string> window(std::string_view label, WindowOp op) override;
  std::optional<std::string> pick_folder(std::string_view title) override;
  void message_box(std::string_view title, std::string_view text) override;
  tl::expected<void, std::string> open_url(std::string_view url) override;
  int run(ShellRunConfig config) override;
  void request_exit(int code) override;
  tl::expected<std::string, std::string> resource_dir() const override;

  // A window asks to close, as when the user clicks its close button: on the main loop, the run's
  // close handler may prevent it; otherwise the window closes. Asked before run() has finished
  // the set-up step, the request waits until it has.
  void request_close(std::string label);
  // Blocks until run() has finished the set-up step, so that what is delivered afterwards finds
  // the state the set-up published. Never returns when the set-up fails or run() is never called.
  // Never call it on the main loop.
  void wait_until_running();
  // The resource folder answered from now on (default: "resources" beside the executable).
  void set_resource_dir(std::string dir);

  // Sees every window operation with its outcome, on the thread that asked for it.
  using WindowOpObserver =
      std::function<void(const std::string& label, WindowOp op, const tl::expected<void, std::string>& outcome)>;
  void set_window_op_observer(WindowOpObserver observer);
  // The next `times` operations `op` on `label` fail with `error` (negative: every one).
  void fail_window_op(const std::string& label, WindowOp op, std::string error, int times);

  // Delivers one invocation as a page would: it is handled on the main loop, and `on_answer`
  // receives its one answer, on whichever thread answers it.
  void invoke(std::string name, CommandPayload payload, std::function<void(CommandAnswer)> on_answer,
              std::string window = "main");
  // invoke() and wait for the answer. Never call it on the main loop.
  CommandAnswer invoke_and_wait(std::string name, CommandPayload payload = nlohmann::json(),
                                std::string window = "main");

  // Serves one request of a registered scheme on the main loop; an unknown scheme answers 404.
  void request_scheme(const std::string& scheme, SchemeRequest request,
                      std::function<void(SchemeResponse)> on_response);

  // Blocks until everything posted to the main loop before this call has run.
  void drain_main();

  std::vector<RecordedEvent> events() const;
  std::optional<ScriptedWindow> window_state(const std::string& label) const;
  void set_folder_pick_answer(std::optional<std::string> folder);
  std::vector<std::string> opened_urls() const;
  std::vector<std::pair<std::string, std::string>> message_boxes() const;

 private:
  void main_loop();

  EventSink sink_;

  mutable std::mutex loop_mutex_;
  std::condition_variable loop_wake_;
  std::deque<std::function<void()>> loop_queue_;
  bool loop_stopping_ = false;
  std::thread loop_thread_;

  std::mutex handler_mutex_;
  CommandHandler command_handler_;
  std::map<std::string, SchemeHandler> schemes_;

  mutable std::mutex events_mutex_;
  std::vector<RecordedEvent> events_;

  std::once_flag runtime_once_;
  std::unique_ptr<TaskRuntime> runtime_;

  mutable std::mutex model_mutex_;
  ScriptedWindows windows_;
  std::optional<std::string> folder_pick_;
  std::vector<std::string> opened_urls_;
  std::vector<std::pair<std::string, std::string>> message_boxes_;
  struct ScriptedFailure {
    std::string error;
    int times = 0;
  };
  std::map<std::pair<std::string, WindowOp>, ScriptedFailure> window_failures_;
  WindowOpObserver window_op_observer_;
  std::optional<std::string> resource_dir_;

  std::mutex run_mutex_;
  std::condition_variable exit_granted_;
  std::condition_variable running_changed_;
  std::function<bool(std::string_view)> on_close_requested_;
  std::function<bool(int)> on_exit_requested_;
  std::optional<int> exit_code_;
  bool running_ = false;  // run() has finished the set-up step
  std::vector<std::string> early_closes_;
};

}  // namespace torvel
