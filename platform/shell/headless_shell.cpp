// The headless shell's main loop, event delivery and in-memory window model.
#include "platform/shell/headless_shell.h"

#include <cstdio>
#include <future>

#include "library/core/thread.h"

namespace torvel {

// Runs a shell without windows: one loop thread takes closures from a queue, and commands, scheme
// requests, the set-up step, close requests and exit requests all pass through it in posting
// order. Callers on other threads post a closure and, where they need a result, block on a future
// that the closure or its reply fulfils. Separate mutexes guard the queue, the handlers, the
// events, the window model and the run state. run() has to finish the set-up step before close
// requests are acted on, and it returns once an exit has been granted.
HeadlessShell::HeadlessShell(EventSink sink) : sink_(std::move(sink)) {
  windows_["main"] = ScriptedWindow{};
  windows_["splash"] = ScriptedWindow{.visible = true};
  loop_thread_ = std::thread([this] { main_loop(); });
}

HeadlessShell::~HeadlessShell() {
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    loop_stopping_ = true;
  }
  loop_wake_.notify_all();
  // Joined before the runtime is shut down, because jobs still in the queue run during the join
  // and may use the runtime.
  if (loop_thread_.joinable()) loop_thread_.join();
  if (runtime_) runtime_->shutdown();
}

void HeadlessShell::main_loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(loop_mutex_);
      loop_wake_.wait(lock, [&] { return loop_stopping_ || !loop_queue_.empty(); });
      // Empty after the wait means the loop is stopping. While jobs remain they are still taken,
      // so stopping drains the queue first.
      if (loop_queue_.empty()) return;
      // Moved out so that the job runs with the mutex released; a job can then post further jobs
      // itself.
      fn = std::move(loop_queue_.front());
      loop_queue_.pop_front();
    }
    (void)run_catching_panic("shell", "main-loop job", fn);
  }
}

void HeadlessShell::post_to_main(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    // After the loop has stopped, the closure is dropped unrun (a reply it holds then answers
    // that the command ended without an answer).
    if (loop_stopping_ && loop_thread_.get_id() != std::this_thread::get_id()) return;
    // A job already running on the loop can still add work while the loop is stopping, since the
    // loop leaves only once the queue is empty.
    loop_queue_.push_back(std::move(fn));
  }
  loop_wake_.notify_one();
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == loop_thread_.get_id(); }

void HeadlessShell::drain_main() {
  std::promise<void> done;
  std::future<void> wait = done.get_future();
  post_to_main([&done] { done.set_value(); });
  // On the main loop this would wait forever, as the job that ends the wait could not start.
  wait.wait();
}

void HeadlessShell::set_command_handler(CommandHandler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  command_handler_ = std::move(handler);
}

void HeadlessShell::register_scheme(std::string name, SchemeHandler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  schemes_[std::move(name)] = std::move(handler);
}

tl::expected<void, std::string> HeadlessShell::emit(std::string_view event, std::string json_payload) {
  if (!valid_event_name(event)) return tl::make_unexpected("invalid event name: " + std::string(event));
  // One lock for recording and the sink, so every consumer sees the events in one order.
  std::lock_guard<std::mutex> lock(events_mutex_);
  events_.push_back(RecordedEvent{std::string(event), json_payload});
  if (sink_) {
    try {
      // The sink runs with events_mutex_ held, so it must not call emit() or events() on this
      // shell. When it throws, the caller gets an error but the event stays recorded.
      sink_(events_.back().name, events_.back().payload);
    } catch (...) {
      return tl::make_unexpected("the event sink failed to take " + std::string(event));
    }
  }
  return {};
}

std::vector<RecordedEvent> HeadlessShell::events() const {
  std::lock_guard<std::mutex> lock(events_mutex_);
  return events_;
}

TaskRuntime& HeadlessShell::runtime() {
  // Threads that ask for the runtime at the same moment all get the one instance.
  std::call_once(runtime_once_, [this] { runtime_ = std::make_unique<TaskRuntime>(); });
  return *runtime_;
}

void HeadlessShell::invoke(std::string name, CommandPayload payload, std::function<void(CommandAnswer)> on_answer,
                           std::string window) {
  // Shared because std::function needs a copyable closure and the reply handle inside can only be
  // moved. If the closure is dropped unrun, the request goes with it and the handle's destructor
  // sends the failure answer.
  auto request = std::make_shared<CommandRequest>();
  request->name = std::move(name);
  request->payload = std::move(payload);
  request->reply = ReplyHandle(std::move(on_answer));
  request->window = std::move(window);
  post_to_main([this, request] {
    CommandHandler handler;
    {
      std::lock_guard<std::mutex> lock(handler_mutex_);
      // Copied under the lock and called outside it, so a handler may itself call
      // set_command_handler or register_scheme.
      handler = command_handler_;
    }
    hand_to_command_handler(handler, *request);
  });
}

CommandAnswer HeadlessShell::invoke_and_wait(std::string name, CommandPayload payload, std::string window) {
  auto done = std::make_shared<std::promise<CommandAnswer>>();
  std::future<CommandAnswer> answer = done->get_future();
  invoke(
      std::move(name), std::move(payload), [done](CommandAnswer a) { done->set_value(std::move(a)); },
      std::move(window));
  // This also returns when the handler never answers: destroying the unanswered reply handle
  // delivers a failure, which fulfils the promise.
  return answer.get();
}

void HeadlessShell::request_scheme(const std::string& scheme, SchemeRequest request,
                                   std::function<void(SchemeResponse)> on_response) {
  auto responder = std::make_shared<SchemeResponder>(std::move(on_response));
  auto shared_request = std::make_shared<SchemeRequest>(std::move(request));
  post_to_main([this, scheme, shared_request, responder] {
    SchemeHandler handler;
    {
      std::lock_guard<std::mutex> lock(handler_mutex_);
      // The scheme is looked up when the job runs, so one registered after this call but before
      // its turn is still found.
      auto it = schemes_.find(scheme);
      if (it != schemes_.end()) handler = it->second;
    }
    if (!handler) {
      responder->respond(SchemeResponse{404, {}, {}});
      return;
    }
    handler(std::move(*shared_request), std::move(*responder));
  });
}

tl::expected<void, std::string> HeadlessShell::window(std::string_view label, WindowOp op) {
  tl::expected<void, std::string> outcome;
  WindowOpObserver observer;
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    observer = window_op_observer_;
    auto it = windows_.find(std::string(label));
    auto scripted = window_failures_.find({std::string(label), op});
    // Checked before the scripted failures, so an operation on a missing or closed window does not
    // use one up.
    if (it == windows_.end() || it->second.closed) {
      outcome = tl::make_unexpected("window not found: " + std::string(label));
    } else if (scripted != window_failures_.end() && scripted->second.times != 0) {
      outcome = tl::make_unexpected(scripted->second.error);
      // Only positive counts go down: 2 fails two operations and then stands at 0, which lets
      // later ones through, while -1 never changes and fails every one.
      if (scripted->second.times > 0) --scripted->second.times;
    } else {
      apply_window_op(windows_, it->second, op);
    }
  }
  // Called after the lock is released, so an observer can read the model, for instance through
  // window_state().
  if (observer) observer(std::string(label), op, outcome);
  return outcome;
}

bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  auto it = windows_.find(std::string(label));
  return it != windows_.end() && !it->second.closed;
}

void HeadlessShell::set_window_op_observer(WindowOpObserver observer) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  window_op_observer_ = std::move(observer);
}

void HeadlessShell::fail_window_op(const std::string& label, WindowOp op, std::string error, int times) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  window_failures_[{label, op}] = ScriptedFailure{std::move(error), times};
}

int HeadlessShell::run(ShellRunConfig config) {
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    // The windows made by the constructor are replaced by those of the config.
    windows_.clear();
    for (const WindowSpec& window : config.windows)
      windows_[window.label] = ScriptedWindow{.visible = window.visible};
  }
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    on_close_requested_ = std::move(config.on_close_requested);
    on_exit_requested_ = std::move(config.on_exit_requested);
  }
  auto setup_done = std::make_shared<std::promise<tl::expected<void, std::string>>>();
  std::future<tl::expected<void, std::string>> setup_result = setup_done->get_future();
  // The set-up step runs on the main loop while this thread waits for its result, so run() itself
  // must be called from another thread.
  post_to_main([setup_done, setup = std::move(config.setup)] { setup_done->set_value(run_setup_hook(setup)); });
  if (auto setup = setup_result.get(); !setup) {
    std::fprintf(stderr, "set-up failed: %s\n", setup.error().c_str());
    // running_ is still false here, so early close requests stay held and wait_until_running()
    // keeps blocking.
    return 101;
  }
  std::vector<std::string> early_closes;
  {
    std::lock_guard<std::mutex> lock(run_mutex_);
    running_ = true;
    // Taken under the same lock that sets running_. A concurrent request_close() therefore either
    // gets into this list or sees running_ and posts directly, and none is lost between the two.
    early_closes = std::move(early_closes_);
  }
  running_changed_.notify_all();
  for (std::string& label : early_closes) request_close(std::move(label));
  std::unique_lock<std::mutex> lock(run_mutex_);
  // The predicate also covers an exit granted before this wait began, for example one requested by
  // the set-up step.
  exit_granted_.wait(lock, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

void HeadlessShell::request_exit(int code) {
  post_to_main([this, code] {
    std::function<bool(int)> handler;
    {
      std::lock_guard<std::mutex> lock(run_mutex_);
      handler = on_exit_requested_;
    }
    // A handler that returns true keeps the program running; without a handler the exit is
    // granted.
    if (handler && handler(code)) return;
    {
      std::lock_guard<std::mutex> lock(run_mutex_);
      // The first granted code stays: request_exit(0) followed by request_exit(3) makes run()
      // return 0.
      if (!exit_code_) exit_code_ = code;
    }
    exit_granted_.notify_all();
  });
}

void HeadlessShell::request_close(std::string label) {
  {
    // A desktop window cannot ask to close before the application runs; here the windows exist
    // from the start, so an early request waits for the set-up step to have run.
    std::lock_guard<std::mutex> lock(run_mutex_);
    if (!running_) {
      early_closes_.push_back(std::move(label));
      return;
    }
  }
  post_to_main([this, label = std::move(label)] {
    std::function<bool(std::string_view)> handler;
    {
      std::lock_guard<std::mutex> lock(run_mutex_);
      // Copied so that the handler runs without run_mutex_, which request_close() and
      // request_exit()'s job lock as well.
      handler = on_close_requested_;
    }
    if (handler && handler(label)) return;
    (void)window(label, WindowOp::Close);
  });
}

void HeadlessShell::wait_until_running() {
  std::unique_lock<std::mutex> lock(run_mutex_);
  running_changed_.wait(lock, [&] { return running_; });
}

void HeadlessShell::set_resource_dir(std::string dir) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  resource_dir_ = std::move(dir);
}

tl::expected<std::string, std::string> HeadlessShell::resource_dir() const {
  {
    std::lock_guard<std::mutex> lock(model_mutex_);
    if (resource_dir_) return *resource_dir_;
  }
  return resources_beside_executable();
}

std::optional<ScriptedWindow> HeadlessShell::window_state(const std::string& label) const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  auto it = windows_.find(label);
  // Only an unknown label gives nullopt; a closed window still has its record, with closed set.
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> HeadlessShell::pick_folder(std::string_view) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return folder_pick_;
}

void HeadlessShell::set_folder_pick_answer(std::optional<std::string> folder) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  folder_pick_ = std::move(folder);
}

void HeadlessShell::message_box(std::string_view title, std::string_view text) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  message_boxes_.emplace_back(std::string(title), std::string(text));
}

std::vector<std::pair<std::string, std::string>> HeadlessShell::message_boxes() const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return message_boxes_;
}

tl::expected<void, std::string> HeadlessShell::open_url(std::string_view url) {
  // A refused URL returns here and is not added to opened_urls_.
  if (auto allowed = check_url_to_open(url); !allowed) return allowed;
  std::lock_guard<std::mutex> lock(model_mutex_);
  opened_urls_.emplace_back(url);
  return {};
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  std::lock_guard<std::mutex> lock(model_mutex_);
  return opened_urls_;
}

}  // namespace torvel
