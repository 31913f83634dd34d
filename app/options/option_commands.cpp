// The option commands. Lock order: the options lock first; inside it, one after the other and
// each released before the next, the enabled-formats lock and the start-up warning lock. The
// rescans and the event come after the options lock is released.
#include "app/options/option_commands.h"

#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "app/options/options_service.h"
#include "library/catalog/path_key.h"
#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"
#include "library/options/enabled_formats.h"
#include "library/options/options_store.h"
#include "library/options/options_validation.h"

namespace torvel {

// Reads and changes the options record in AppState and turns the outcome into command answers. A
// command body unpacks its arguments where it has any, fetches the state, calls the typed function
// and wraps the record or the error text. A change goes to options.db first and into the shared
// record afterwards, with the options lock held throughout, so two changes cannot overwrite each
// other. A full save also refreshes the live copies kept beside the record and triggers follow-up
// work; the menu commands touch only the record and its file.
std::string get_app_options_reply(AppState& state) {
  AppOptions options;
  {
    auto guard = state.options->current.lock();
    // The record is copied so that the lock is free again before the JSON is built.
    options = guard ? **guard : default_app_options();
  }
  std::optional<std::string> warning;
  {
    auto guard = state.options->startup_warning.lock();
    if (guard) warning = **guard;
  }
  JsonWriter w;
  w.begin_object();
  w.key("options").raw(serialize_app_options(options));
  w.key("warning").value(warning);
  // Both flags must be set: a record with setup_completed true but setup_started false still
  // reports false.
  w.key("setup_explicitly_completed").value(options.setup_started && options.setup_completed);
  w.end_object();
  return w.take();
}

Result<AppOptions> set_app_options(AppState& state, AppOptions options, bool defer_rescan,
                                   const std::optional<std::string>& exclude_rescan_root) {
  // Checked before anything is validated or written, so a refused call has no effect. The menu
  // commands do not pass through this check.
  if (!state.shutdown->accepting_scan_requests.load()) {
    return Err(translate_message(current_locale(), "app.shutdown_in_progress"));
  }
  if (auto valid = validate_app_options(options); !valid) return Err(std::move(valid.error()));

  bool formats_changed = false;
  {
    auto current = state.options->current.lock();
    if (!current) return Err(kPoisonedLockText);
    std::vector<std::string> enabled = enabled_extensions(options);
    // Compares the resulting extension lists, not the switches, and does so before the record is
    // replaced. Toggling tiff_ext while tiff is off gives the same list, hence no rescan.
    formats_changed = enabled != enabled_extensions(**current);

    // Saving comes before the steps that alter the running program: a failed save returns here
    // with locale, formats and record untouched.
    if (auto saved = save_app_options(state.library.dir, options); !saved) {
      return Err(std::move(saved.error()));
    }
    // Validation has already accepted the locale, so a refusal here means the two lists of locales
    // disagree; that is a programming error and ends the process.
    if (!set_locale(options.locale)) {
      std::fprintf(stderr, "validated locale must be supported by the localization module\n");
      std::abort();
    }
    {
      // The inner scope releases this lock before the warning lock is taken, which keeps the two
      // from being nested.
      auto formats = state.options->enabled_formats->lock();
      if (!formats) return Err(kPoisonedLockText);
      **formats = std::move(enabled);
    }
    **current = options;
    state.options->detect_duplicates->store(options.detect_duplicates);
    {
      auto warning = state.options->startup_warning.lock();
      if (!warning) return Err(kPoisonedLockText);
      (*warning)->reset();
    }
    // The hook runs with the options lock still held, so it sees records in the order they were
    // put in place. It must not wait for a thread that needs this lock.
    if (state.options->apply_face_options) state.options->apply_face_options(options);
  }

  // A deferred format change is not remembered: the next call compares against the record already
  // replaced here, finds equal lists and queues nothing. A caller that defers has to arrange the
  // rescan itself.
  if (!defer_rescan && formats_changed && state.options->queue_format_rescans) {
    state.options->queue_format_rescans(exclude_rescan_root);
  }
  // The event is sent after a successful save even if nothing differs; a failed emit does not turn
  // the saved change into an error.
  if (state.shell != nullptr) (void)state.shell->emit("people-changed", "true");
  return options;
}

namespace {

// The common tail of the two menu commands: change a copy, save it, then put it in place.
template <class Change>
Result<AppOptions> change_and_save(AppState& state, Change change) {
  // Held until the return, so the copy, the save and the replacement act as one step against other
  // writers.
  auto current = state.options->current.lock();
  if (!current) return Err(kPoisonedLockText);
  // The change is made on a copy because the save can still refuse it; the shared record then
  // keeps its old value.
  AppOptions changed = **current;
  change(changed);
  if (auto saved = save_app_options(state.library.dir, changed); !saved) {
    return Err(std::move(saved.error()));
  }
  **current = changed;
  return changed;
}

Result<CommandAnswer> answer_options(Result<AppOptions> outcome) {
  if (!outcome) return Err(std::move(outcome.error()));
  return CommandAnswer::json(serialize_app_options(*outcome));
}

Result<AppOptions> options_arg(const nlohmann::json& value) { return app_options_from_json(value); }

// Separates two failures: a value that is not a string, such as 5, gets the type mismatch text,
// while "date" gives: unknown variant "date", expected one of "taken_at", "filename" or "size".
Result<MediaSort> media_sort_arg(const nlohmann::json& value) {
  constexpr const char* kExpected = "one of \"taken_at\", \"filename\" or \"size\"";
  if (!value.is_string()) return Err(mismatch_reason(kExpected, value));
  auto sort = parse_media_sort(value.get<std::string>());
  if (!sort) return Err("unknown variant \"" + value.get<std::string>() + "\", expected " + kExpected);
  return *sort;
}

struct SetAppOptionsArgs {
  AppOptions options;
  // Left empty, it counts as false in set_app_options_command, so rescans are not held back.
  std::optional<bool> defer_rescan;
  std::optional<std::string> exclude_rescan_root;
  // Pairs each camelCase JSON key with its member; options also names its own converter.
  static constexpr auto fields() {
    return std::tuple{arg_field("options", &SetAppOptionsArgs::options, &options_arg),
                      arg_field("deferRescan", &SetAppOptionsArgs::defer_rescan),
                      arg_field("excludeRescanRoot", &SetAppOptionsArgs::exclude_rescan_root)};
  }
};

struct SetThumbnailLabelArgs {
  std::string label;
  static constexpr auto fields() { return std::tuple{arg_field("label", &SetThumbnailLabelArgs::label)}; }
};

struct SetMediaSortArgs {
  MediaSort media_sort{};
  bool reverse_sort = false;
  static constexpr auto fields() {
    return std::tuple{arg_field("mediaSort", &SetMediaSortArgs::media_sort, &media_sort_arg),
                      arg_field("reverseSort", &SetMediaSortArgs::reverse_sort)};
  }
};

}  // namespace

Result<AppOptions> set_thumbnail_label(AppState& state, std::string label) {
  // Moving out of label relies on change_and_save calling the lambda at most once.
  return change_and_save(state, [&](AppOptions& o) { o.ui.thumbnail_label = std::move(label); });
}

Result<AppOptions> set_media_sort(AppState& state, MediaSort sort, bool reverse_sort) {
  return change_and_save(state, [&](AppOptions& o) {
    o.ui.media_sort = sort;
    o.ui.reverse_sort = reverse_sort;
  });
}

std::vector<RootSetting> rescan_targets(std::span<const RootSetting> roots,
                                        const std::optional<std::string>& exclude_root) {
  std::vector<RootSetting> out;
  for (const RootSetting& root : roots) {
    if (root.policy == RootPolicy::Excluded) continue;
    // Compared with same_path and not as text: "/c/" leaves out the root "/c" but keeps "/C".
    if (exclude_root && same_path(root.path, *exclude_root)) continue;
    out.push_back(root);
  }
  return out;
}

Result<CommandAnswer> get_app_options_command(CommandCall& call) {
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return CommandAnswer::json(get_app_options_reply(**state));
}

Result<CommandAnswer> set_app_options_command(CommandCall& call) {
  auto args = call.args<SetAppOptionsArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return answer_options(set_app_options(**state, std::move(args->options), args->defer_rescan.value_or(false),
                                        args->exclude_rescan_root));
}

Result<CommandAnswer> set_thumbnail_label_command(CommandCall& call) {
  auto args = call.args<SetThumbnailLabelArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return answer_options(set_thumbnail_label(**state, std::move(args->label)));
}

Result<CommandAnswer> set_media_sort_command(CommandCall& call) {
  auto args = call.args<SetMediaSortArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return answer_options(set_media_sort(**state, args->media_sort, args->reverse_sort));
}

std::vector<CommandSpec> option_command_rows() {
  return {
      {"get_app_options", CommandRuns::Main, get_app_options_command},
      {"set_app_options", CommandRuns::Main, set_app_options_command},
      {"set_media_sort", CommandRuns::Main, set_media_sort_command},
      {"set_thumbnail_label", CommandRuns::Main, set_thumbnail_label_command},
  };
}

}  // namespace torvel
