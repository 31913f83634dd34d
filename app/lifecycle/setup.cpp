// The set-up step. Its order matters: the thumbnail service runs before the library worker, which
// queues thumbnails from its first scan; the on-demand states exist before AppState is published,
// so no command ever sees them absent; the reveal state is published after AppState, and the
// watchdog starts last, so a reveal never precedes a usable state.
#include "app/lifecycle/setup.h"

#include <unistd.h>

#include <cstdlib>

#include "app/auto_tags/auto_tag_state.h"
#include "app/faces/face_state.h"
#include "app/fast_index/fast_index_state.h"
#include "app/library_worker/library_worker.h"
#include "app/library_worker/worker_startup.h"
#include "app/lifecycle/lifecycle_threads.h"
#include "app/lifecycle/reveal.h"
#include "app/lifecycle/setup_assets.h"
#include "app/options/options_service.h"
#include "app/thumbnails/thumbnail_service.h"
#include "app/thumbnails/video_services.h"
#include "indexer/auto_tags/python_worker.h"
#include "indexer/faces/face_crop.h"
#include "library/i18n/local_text.h"
#include "platform/shell/startup_trace.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// The face worker's state, with what it gives each run's services: the preview behind the retry of
// a photo that cannot be analysed from its own bytes (through the application's video services)
// and the thumbnail backlog the run waits on (none without a builder).
std::shared_ptr<FaceState> make_face_state(Shell& app, const StartupInputs& inputs, const EnvLookup& env,
                                           const tl::expected<std::string, std::string>& resources,
                                           const std::shared_ptr<ThumbnailBuilder>& builder) {
  std::vector<fs::path> candidates;
  if (resources) candidates.push_back(fs::path(*resources) / "faces");
  if (auto dir = executable_dir()) candidates.push_back(*dir / "faces");
  auto faces = std::make_shared<FaceState>();
  faces->app = &app;
  faces->paths = inputs.paths;
  faces->installed_runtimes = installed_face_runtimes();
  faces->assets_dir = find_face_assets_dir(env("LUMORA_FACE_ASSETS_DIR"), candidates, faces->installed_runtimes);
  faces->enabled = inputs.options.face_detection_enabled;
  faces->suggestions_enabled = inputs.options.face_suggestions_enabled;
  faces->group_threshold = inputs.options.face_group_threshold;
  faces->suggestion_threshold = inputs.options.face_suggestion_threshold;
  faces->preview = face_preview_renderer(application_video_services());
  if (builder) faces->thumbnail_backlog = [builder] { return thumbnail_backlog(*builder); };
  return faces;
}

std::shared_ptr<AutoTagState> make_auto_tag_state(const StartupInputs& inputs, const fs::path& resources,
                                                  const EnvLookup& env) {
  auto tags = std::make_shared<AutoTagState>();
  // LUMORA_AUTO_TAG_REPLY_LIMIT (whole seconds) replaces the wait for each of the worker's replies;
  // anything else leaves the default.
  if (auto limit = env("LUMORA_AUTO_TAG_REPLY_LIMIT")) {
    char* end = nullptr;
    const long seconds = std::strtol(limit->c_str(), &end, 10);
    if (end != limit->c_str() && *end == '\0' && seconds > 0) tags->limits.reply = std::chrono::seconds(seconds);
  }
  tags->library_dir = inputs.library_dir;
  tags->video = application_video_services();
  // What the worker of a run killed on this library left behind goes before anything new starts.
  end_abandoned_worker_group(inputs.library_dir);
  // Only the installed script: a fallback into a development tree would run whatever lies there.
  tags->worker_script = resources / "auto-tags" / "worker.py";
  const AutoTagReadiness readiness = check_auto_tag_readiness(inputs.library_dir, tags->worker_script);
  auto status = tags->status.lock_ignoring_poison();  // a new record: no other holder yet
  status->ready = readiness.model_ready;
  status->device = readiness.device;
  // Kept as its key: the dialog shows it in the language of the moment it asks.
  status->message = LocalText::message(readiness.model_ready ? "autoTags.modelReady" : "autoTags.modelRequired");
  return tags;
}

}  // namespace

Status<std::string> setup_app(Shell& app, const StartupInputs& inputs, const SetupOptions& options) {
  const EnvLookup env = options.env ? options.env : EnvLookup(process_env);
  std::shared_ptr<AppState> state =
      build_app_state(inputs, &app, [&](const char* name) { return env(name).has_value(); });
  if (auto started = start_thumbnail_service(*state, application_video_services()); !started) return started;
  trace_startup("set-up: thumbnail service started");
  // Past this point a failure stops the thumbnail service again: the state goes with the failure,
  // and its resource monitor would otherwise be joined without ever being told to stop.
  const auto fail = [&state](std::string error) -> Status<std::string> {
    (void)stop_thumbnail_service(*state);
    return Err(std::move(error));
  };

  const auto resources = app.resource_dir();
  state->faces = make_face_state(app, inputs, env, resources, state->thumbnails->builder);
  state->options->apply_face_options = [faces = state->faces](const AppOptions& options) {
    apply_face_options(faces, options);
  };
  if (!resources) return fail(resources.error());
  trace_startup("set-up: face state made");
  state->auto_tags = make_auto_tag_state(inputs, *resources, env);
  trace_startup("set-up: tagging state made");

  if (auto started = start_library_worker(*state); !started) return fail(std::move(started.error()));
  trace_startup("set-up: library worker started");
  // The worker's fast-index state and the shutdown share one runtime.
  state->fast_index_runtime =
      state->library_worker ? state->library_worker->fast_index->runtime : std::make_shared<FastIndexRuntime>();
  // pkexec asks for the administrator's permission; a direct start serves volumes the user may read.
  if (state->library_worker && env("LUMORA_FAST_INDEX_LAUNCH") == std::optional<std::string>("direct")) {
    state->library_worker->fast_index->helper_options.launch = HelperLaunch::Direct;
  }

  // The kept threads are published before AppState: a close that finds the state begins a
  // shutdown, whose thread is kept there.
  auto threads = std::make_shared<LifecycleThreads>();
  app.manage(threads);
  app.manage(state);
  auto reveal = std::make_shared<StartupRevealState>();
  app.manage(reveal);
  if (auto started = start_lifecycle_thread(
          *threads, "startup", "watchdog",
          [&app, reveal, clock = options.watchdog_clock] { startup_watchdog(app, reveal, *clock); });
      !started) {
    return Err("failed to spawn thread: " + started.error());  // the process ends with 101
  }
  return Ok();
}

}  // namespace torvel
