// AppState: the one application-wide record of the running application. The set-up step builds
// it once and publishes it as the shell's managed state; every command then borrows it for the
// length of the call. It holds no working data of its own beyond the library directory, the
// options, the start-up warning and two switches: every other member is a shared handle to an
// object that background threads hold too, so a thread is handed exactly the handles it needs and
// never the record itself.
//
// Members keep the order of the full record; the services that later parts of the program add
// (thumbnail builder, library worker, import gate, shutdown state, faces, ...) take their places
// between these. Every mutex may be poisoned by a holder that failed; each user says what it does
// then.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/catalog/root_setting.h"
#include "library/core/mutex.h"
#include "library/core/thread.h"
#include "library/options/app_options.h"
#include "platform/shell/shell.h"

namespace torvel {

struct ThumbnailServices;  // app/thumbnail_commands.h

struct AppState {
  // Root of all library files; never changes after set-up.
  std::filesystem::path library_dir;

  // The thumbnail worker limit last derived from free memory (before the interactive cap); starts
  // as the builder's initial limit. Written by the resource monitor under throttle_lock.
  std::shared_ptr<std::atomic<std::uint64_t>> memory_worker_limit =
      std::make_shared<std::atomic<std::uint64_t>>(1);
  // The interface reported user activity (interactive throttle on).
  std::shared_ptr<std::atomic<bool>> interactive_active = std::make_shared<std::atomic<bool>>(false);
  // Held around every change of the thumbnail worker limit; guards no data.
  std::shared_ptr<Mutex<bool>> throttle_lock = std::make_shared<Mutex<bool>>();
  // Stop request for the resource monitor, which sees it within 100 ms.
  std::shared_ptr<std::atomic<bool>> resource_monitor_stop = std::make_shared<std::atomic<bool>>(false);
  // The resource monitor, or empty when the worker override suppressed it.
  std::shared_ptr<Mutex<std::optional<NamedThread>>> resource_monitor_thread =
      std::make_shared<Mutex<std::optional<NamedThread>>>();

  // True from start-up until the shutdown begins; commands that would start new work refuse
  // once it is false.
  std::shared_ptr<std::atomic<bool>> accepting_scan_requests =
      std::make_shared<std::atomic<bool>>(true);

  // The extensions the scans accept: enabled_extensions of the current options. Replaced by
  // set_app_options; the library worker copies it for every scan.
  std::shared_ptr<Mutex<std::vector<std::string>>> enabled_formats =
      std::make_shared<Mutex<std::vector<std::string>>>();

  // The thumbnail service: the running builder with its workers and writer, and the handles the
  // thumbnail commands share with it (the pause status and the library worker's rebuild posts live
  // there until the library worker comes). Null until the thumbnail set-up ran.
  std::shared_ptr<ThumbnailServices> thumbnails;

  // Live copy of the option detect_duplicates, read by the scans without a lock.
  std::shared_ptr<std::atomic<bool>> detect_duplicates = std::make_shared<std::atomic<bool>>(true);

  // The number of thumbnail worker threads started: the upper bound of the worker limit.
  std::uint64_t thumbnail_pool_size = 0;

  // The options lock: the user's configuration as the running program sees it. The option
  // commands hold it across the save of options.db.
  Mutex<AppOptions> options;

  // The start-up warning (the localised "options.load_failed" text), reported by
  // get_app_options and cleared by the first successful set_app_options.
  Mutex<std::optional<std::string>> startup_warning;

  // Posts the rescans that set_app_options asks for when the enabled formats changed: a scan of
  // every root whose policy is not excluded, except the one named (see rescan_targets). Installed
  // with the library worker; while it is empty there is nothing to rescan.
  std::function<void(const std::optional<std::string>& exclude_root)> queue_format_rescans;

  // Hands the face settings of a new record to the face worker (thresholds, suggestions, start
  // or stop). Installed with the face worker; while it is empty there is nothing to apply.
  std::function<void(const AppOptions& options)> apply_face_options;

  // The application handle events are emitted through: the shell that owns this record as its
  // managed state, so it outlives it. Null in tests that need no events.
  Shell* app = nullptr;

  // LUMORA_BENCH exists (any value, empty included).
  bool bench = false;
  // LUMORA_PERF_INTERACTIVE_WORKERS exists (its value is not read).
  bool interactive_throttle = false;
};

}  // namespace torvel
