// Start-up's library steps; see startup.h for their order, which matters: the load warning is
// built before the locale is switched, and the databases are migrated only after the options.
#include "app/startup/startup.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/auto_tags/auto_tag_state.h"
#include "app/duplicates/duplicate_review.h"
#include "app/options/options_service.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "library/options/enabled_formats.h"
#include "library/options/options_store.h"

namespace torvel {

namespace {

// Resolves the library directory, loads the options, sets the process-wide locale and opens both
// databases once, then builds the AppState from the result. prepare_library reports trouble
// through the warning and the diagnostics line and carries on, except for an unsupported locale,
// which ends the process. build_app_state takes the collected StartupInputs and reads no file
// itself, so it has to come second.
std::filesystem::path absolute_library_dir(const std::filesystem::path& candidate) {
  if (candidate.empty()) return {};
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(candidate, ec);
  if (ec) return {};
  std::filesystem::path normal = absolute.lexically_normal();
  // "a/b/.." normalises to "a/"; the directory is kept without the trailing separator.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  // For example "/a/lib/sub/.." becomes "/a/lib/" and then "/a/lib". The root "/" has no relative
  // path, so it is kept whole.
  return normal;
}

}  // namespace

StartupInputs prepare_library(const std::filesystem::path& candidate,
                              const std::function<void(const std::string& line)>& diagnostics) {
  StartupInputs inputs;
  inputs.library_dir = absolute_library_dir(candidate);
  if (!inputs.library_dir.empty()) {
    std::error_code ignored;
    // The error is dropped here because a directory that could not be made shows up again when the
    // databases are opened inside it.
    std::filesystem::create_directories(inputs.library_dir, ignored);
  }

  std::filesystem::path options_file = inputs.library_dir / kOptionsFileName;
  std::error_code status_error;
  std::filesystem::file_status status = std::filesystem::status(options_file, status_error);
  // A status that cannot be read counts as no file, so it gives defaults without a warning. Only a
  // file that is seen but fails to load produces one.
  if (status_error || !std::filesystem::exists(status)) {
    inputs.options = default_app_options();
  } else if (auto loaded = load_app_options(options_file)) {
    inputs.options = std::move(*loaded);
  } else {
    inputs.options = default_app_options();
    inputs.startup_warning =
        translate_message(current_locale(), "options.load_failed", {{"error", loaded.error()}});
  }

  // A refused locale is treated as a broken rule of the options, not as a user error: going on
  // would leave the process in a language that differs from its options.
  if (!set_locale(inputs.options.locale)) {
    std::fprintf(stderr, "loaded options must contain a supported locale\n");
    std::abort();
  }

  inputs.paths = library_paths(inputs.library_dir);
  // Both opens always run, library.db first; only the first failure is reported.
  auto library = open_library_db(inputs.paths.library_db);
  // The results own their connections until this function returns. The opens serve to migrate;
  // setup_thumbnails opens its own connections later.
  auto thumbs = open_thumbs_db(inputs.paths.thumbs_db);
  if (!library) {
    diagnostics("[library] " + library.error().text());
  } else if (!thumbs) {
    diagnostics("[library] " + thumbs.error().text());
  }
  return inputs;
}

// Fills a state that no other thread has seen yet, which is why the lock results are dereferenced
// without a check.
std::shared_ptr<AppState> build_app_state(const StartupInputs& inputs, Shell* app,
                                          const std::function<bool(const char* name)>& env_has) {
  auto state = std::make_shared<AppState>();
  state->library = LibraryContext{inputs.library_dir, library_paths(inputs.library_dir)};
  state->options = std::make_shared<OptionsService>();
  state->auto_tags = std::make_shared<AutoTagState>();
  state->duplicates = std::make_shared<DuplicateReviewState>();
  **state->options->enabled_formats->lock() = enabled_extensions(inputs.options);
  // This switch is held apart from the current options, so both have to be set from the same
  // inputs to agree.
  state->options->detect_duplicates->store(inputs.options.detect_duplicates);
  **state->options->current.lock() = inputs.options;
  **state->options->startup_warning.lock() = inputs.startup_warning;
  state->shell = app;
  // Only the presence of the variable counts: LUMORA_BENCH=0 switches this on as well.
  state->bench = env_has("LUMORA_BENCH");
  state->interactive_throttle = env_has("LUMORA_PERF_INTERACTIVE_WORKERS");
  return state;
}

}  // namespace torvel
