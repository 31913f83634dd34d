// The options service: the user's configuration as the running program sees it, the start-up
// warning, and the live copies the scans read without the options lock, with the step by which
// the listing commands copy the formats and the sort out of the options. Start-up fills it (see
// build_app_state); it has no thread and nothing to stop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/catalog/filter_arg.h"
#include "library/catalog/listing.h"
#include "library/core/mutex.h"
#include "library/core/result.h"
#include "library/options/app_options.h"

namespace torvel {

struct AppState;

struct OptionsService {
  // The options lock. The option commands hold it across the save of options.db.
  Mutex<AppOptions> current;

  // The start-up warning (the localised "options.load_failed" text), reported by
  // get_app_options and cleared by the first successful set_app_options.
  Mutex<std::optional<std::string>> startup_warning;

  // The extensions the scans accept: enabled_extensions of the current options. Replaced by
  // set_app_options; the library worker copies it for every scan.
  std::shared_ptr<Mutex<std::vector<std::string>>> enabled_formats =
      std::make_shared<Mutex<std::vector<std::string>>>();

  // Live copy of the option detect_duplicates, read by the scans without a lock.
  std::shared_ptr<std::atomic<bool>> detect_duplicates = std::make_shared<std::atomic<bool>>(true);

  // Posts the rescans that set_app_options asks for when the enabled formats changed: a scan of
  // every root whose policy is not excluded, except the one named (see rescan_targets). Installed
  // with the library worker; while it is empty there is nothing to rescan.
  std::function<void(const std::optional<std::string>& exclude_root)> queue_format_rescans;

  // Hands the face settings of a new record to the face worker (thresholds, suggestions, start
  // or stop). Installed with the face worker; while it is empty there is nothing to apply.
  std::function<void(const AppOptions& options)> apply_face_options;
};

// The listing query of a filter: its fields as they are, the disabled extensions and the sort of
// the current options (copied under the options lock, computed after it is released). Fails
// with kPoisonedLockText when the options lock is poisoned; any thread.
Result<ListingQuery> disabled_extensions_from_state(FilterArg filter, AppState& state);

}  // namespace torvel
