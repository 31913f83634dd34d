// run_app's steps. The allocator is tuned before any thread exists; the locale is set by start-up
// before any other thread can read it; the windows exist before the set-up step runs.
#include "app/wiring/run_app.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "app/lifecycle/lifecycle_threads.h"
#include "app/lifecycle/shutdown.h"
#include "app/wiring/command_table.h"
#include "app/wiring/scheme_registration.h"
#include "platform/shell/startup_trace.h"

namespace torvel {
namespace {

constexpr std::size_t kContextStackBytes = 8u * 1024u * 1024u;

struct AppContext {
  std::vector<WindowSpec> windows;
};

// The context is built on a thread with a large stack: the desktop shell's set-up of its web
// view and embedded files needs more than a default thread's stack.
struct ContextJob {
  std::optional<AppContext> context;
  bool failed = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = AppContext{app_windows()};
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

std::optional<AppContext> build_context_on_large_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ContextJob job;
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "creating the application context failed\n");
    return std::nullopt;
  }
  return std::move(job.context);
}

}  // namespace

std::vector<WindowSpec> app_windows() { return {{"main", false}, {"splash", true}}; }

int run_app(Shell& app, const RunAppOptions& options) {
  const StartupInputs inputs = prepare_library(
      default_library_dir(), [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  trace_startup("library prepared");
  std::shared_ptr<ThumbReaderPool> pool = open_thumb_reader_pool(inputs.paths.thumbs_db);
  trace_startup("reader pool opened");

  ShellRunConfig config;
  config.on_close_requested = [&app](std::string_view window) { return on_window_close_requested(app, window); };
  config.setup = [&app, &inputs, &options]() -> tl::expected<void, std::string> {
    return setup_app(app, inputs, options.setup);
  };
  if (options.register_schemes) {
    options.register_schemes(app, inputs.paths, pool);
  } else {
    register_app_schemes(app, inputs.library_dir, inputs.paths, pool);
  }
  app.set_command_handler([&app](CommandRequest& request) { return dispatch_command(app, request); });
  config.on_exit_requested = [&app](int) { return on_exit_requested(app); };

  std::optional<AppContext> context = build_context_on_large_stack();
  if (!context) return 101;
  trace_startup("context built");
  config.windows = std::move(context->windows);
  const int code = app.run(std::move(config));
  // The watchdog and the shutdown runs hold the shell, which the caller may destroy as soon as
  // this returns.
  end_lifecycle_threads(app);
  return code;
}

}  // namespace torvel
