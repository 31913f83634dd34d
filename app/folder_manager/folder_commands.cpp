// The folder-manager commands and the folder browser's command.
#include "app/folder_manager/folder_commands.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <tuple>

#include "app/folder_manager/folder_browser.h"
#include "app/folder_manager/folder_manager_settings.h"
#include "app/library_worker/library_worker.h"
#include "app/library_worker/scan_events.h"
#include "app/library_worker/scan_requests.h"
#include "app/thumbnails/thumbnail_service.h"
#include "indexer/roots/roots_manifest.h"
#include "library/catalog/path_key.h"
#include "library/i18n/i18n.h"
#include "platform/sysinfo/drives.h"

namespace torvel {
namespace {

using SenderSlot = Mutex<std::optional<Sender<LibraryWorkerRequest>>>;

// Translated at each call, so the text follows the locale in force at that moment.
std::string shutdown_text() { return translate_message(current_locale(), "app.shutdown_in_progress"); }

// A NUL cannot be part of a file name: the system would open a folder's path cut at it, while
// the roots and the catalogue would keep the whole text.
bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }
const std::string& nul_path_reason() {
  static const std::string reason = "a folder path cannot contain a NUL character";
  return reason;
}

// A folder is named by its absolute path: a relative one would be taken against whatever folder
// the program happened to be started in, and stored so.
bool is_relative(const std::string& path) { return path.empty() || path.front() != '/'; }

// Why `path` cannot name a folder, if it cannot.
std::optional<std::string> folder_path_fault(const std::string& path) {
  // The NUL test comes first, so the message below, which repeats the path, is only built from
  // text without one.
  if (has_nul(path)) return nul_path_reason();
  // An empty path counts as relative and ends up here too.
  if (is_relative(path)) return "a folder path must be absolute: " + path;
  return std::nullopt;
}

// The first bad item rejects the whole list. This runs while the arguments are converted, before
// apply_folder_settings is called, so a list with one relative path changes no stored root.
Result<std::vector<RootSetting>> settings_arg(const nlohmann::json& value) {
  if (!value.is_array()) return Err(mismatch_reason("a sequence", value));
  std::vector<RootSetting> out;
  for (const auto& item : value) {
    auto setting = root_setting_from_json(item);
    if (!setting) return Err(std::move(setting.error()));
    if (auto fault = folder_path_fault(setting->path)) return Err(std::move(*fault));
    out.push_back(std::move(*setting));
  }
  return out;
}

Result<std::string> folder_path_arg(const nlohmann::json& value) {
  auto path = convert_arg<std::string>(value);
  if (!path) return path;
  if (auto fault = folder_path_fault(*path)) return Err(std::move(*fault));
  return path;
}

// One faulty path refuses the whole call before any scan is queued. An empty list passes.
Result<std::vector<std::string>> folder_paths_arg(const nlohmann::json& value) {
  auto paths = convert_arg<std::vector<std::string>>(value);
  if (!paths) return paths;
  for (const std::string& path : *paths) {
    if (auto fault = folder_path_fault(path)) return Err(std::move(*fault));
  }
  return paths;
}

// The third argument of arg_field names the converter, here the one that also checks the path, so
// add_folder can rely on an absolute path without a NUL.
struct AddFolderArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{arg_field("path", &AddFolderArgs::path, &folder_path_arg)}; }
};

// The flags stay optional so that a caller may leave them out; apply_folder_manager_command then
// takes them as false, which means scanning only the roots that changed.
struct ApplyFolderManagerArgs {
  std::vector<RootSetting> settings;
  std::optional<bool> force_scan;
  std::optional<bool> defer_scan;
  static constexpr auto fields() {
    return std::tuple{arg_field("settings", &ApplyFolderManagerArgs::settings, &settings_arg),
                      arg_field("forceScan", &ApplyFolderManagerArgs::force_scan),
                      arg_field("deferScan", &ApplyFolderManagerArgs::defer_scan)};
  }
};

struct RetrySetupScansArgs {
  std::vector<std::string> paths;
  static constexpr auto fields() {
    return std::tuple{arg_field("paths", &RetrySetupScansArgs::paths, &folder_paths_arg)};
  }
};

struct SetImportPausedArgs {
  bool paused = false;
  static constexpr auto fields() { return std::tuple{arg_field("paused", &SetImportPausedArgs::paused)}; }
};

// An absent path and a null one both leave this empty, which asks for the top level of the tree
// instead of one folder's children.
struct FolderChildrenArgs {
  std::optional<std::string> path;
  static constexpr auto fields() { return std::tuple{arg_field("path", &FolderChildrenArgs::path)}; }
};

// A reading of this moment only. The flag may change afterwards, which is why enqueue_root_scan is
// handed the flag itself and not this answer.
bool accepting(const AppState& state) { return state.shutdown->accepting_scan_requests.load(); }

// Runs `body` with the worker's sender under the sender lock. Errors: kPoisonedLockText, and
// kClosedChannelText while there is no worker.
template <class Body>
Status<std::string> with_sender(AppState& state, Body&& body) {
  if (!state.library_worker) return Err(std::string(kClosedChannelText));
  // The guard lives until `body` has returned, so nobody else who takes this lock can send between
  // two requests of the same body. For the same reason `body` must not call with_sender again.
  auto slot = state.library_worker->sender.lock();
  if (!slot) return Err(std::string(kPoisonedLockText));
  // The first star reaches the guard, the second the optional in it; a third, below, reaches the
  // sender. An empty optional means there is no worker to send to.
  if (!**slot) return Err(std::string(kClosedChannelText));
  return body(***slot);
}

Status<std::string> send(Sender<LibraryWorkerRequest>& sender, LibraryWorkerRequest request) {
  if (auto sent = sender.send(std::move(request)); !sent) return Err(std::string(kClosedChannelText));
  return {};
}

// Commands that have nothing to report answer the JSON text null on success; an error passes
// through with its text unchanged.
Result<CommandAnswer> answer_null(Status<std::string> outcome) {
  if (!outcome) return Err(std::move(outcome.error()));
  return CommandAnswer::json("null");
}

// The roots are saved before the worker is asked for anything. If with_sender then fails, the
// caller gets an error although the new root is already stored.
Status<std::string> add_folder(AppState& state, const std::string& path) {
  if (!accepting(state)) return Err(shutdown_text());
  auto roots = load_roots(state.library.paths);
  if (!roots) return Err(std::move(roots.error()));
  // Adding a known folder replaces its entry, so its old policy is lost and it moves to the end:
  // with /a excluded and /b once, adding /a leaves /b once, /a always.
  std::erase_if(*roots, [&](const RootSetting& r) { return same_path(r.path, path); });
  roots->push_back({path, RootPolicy::Always});
  if (auto saved = save_roots(state.library.paths, std::move(*roots)); !saved) return saved;
  return with_sender(state, [&](Sender<LibraryWorkerRequest>& sender) -> Status<std::string> {
    // Queued ahead of the scan, so the request to refresh the watch targets is in the worker's
    // queue before the new root's scan.
    if (auto s = send(sender, worker_request::RefreshWatchTargets{}); !s) return s;
    return enqueue_root_scan(state.shutdown->accepting_scan_requests, *state.library_worker, sender, path,
                             RootPolicy::Always);
  });
}

Status<std::string> apply_folder_settings(AppState& state, std::vector<RootSetting> settings, bool force_scan,
                                          bool defer_scan) {
  if (!accepting(state)) return Err(shutdown_text());
  // Read before the save, which replaces the stored policies that changed_scan_roots has to
  // compare against.
  auto previous = load_roots(state.library.paths);
  if (!previous) return Err(std::move(previous.error()));
  if (auto saved = save_roots(state.library.paths, std::move(settings)); !saved) return saved;
  // `settings` has been moved into save_roots and must not be used again. Loading anew also means
  // that both lists compared below come from load_roots.
  auto current = load_roots(state.library.paths);
  if (!current) return Err(std::move(current.error()));
  return with_sender(state, [&](Sender<LibraryWorkerRequest>& sender) -> Status<std::string> {
    if (auto s = send(sender, worker_request::RefreshWatchTargets{}); !s) return s;
    // deferScan wins over forceScan: the first-run set-up only records the choice.
    std::vector<RootSetting> chosen;
    // A forced scan takes each root that is not excluded, whether or not this save changed it.
    if (!defer_scan && force_scan) {
      std::copy_if(current->begin(), current->end(), std::back_inserter(chosen),
                   [](const RootSetting& r) { return r.policy != RootPolicy::Excluded; });
    } else if (!defer_scan) {
      chosen = changed_scan_roots(*previous, *current);
    }
    for (const RootSetting& root : chosen) {
      // The first failure ends the group: later roots and LibraryChanged are not sent, while the
      // saved roots and the requests already queued stay as they are.
      if (auto s = enqueue_root_scan(state.shutdown->accepting_scan_requests, *state.library_worker, sender,
                                     root.path, root.policy);
          !s) {
        return s;
      }
    }
    // Sent last, behind the scans, and also when no root was chosen, as with deferScan.
    return send(sender, worker_request::LibraryChanged{});
  });
}

Result<CommandAnswer> add_folder_command(CommandCall& call) {
  auto args = call.args<AddFolderArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return answer_null(add_folder(**state, args->path));
}

Result<CommandAnswer> apply_folder_manager_command(CommandCall& call) {
  auto args = call.args<ApplyFolderManagerArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  return answer_null(apply_folder_settings(**state, std::move(args->settings), args->force_scan.value_or(false),
                                           args->defer_scan.value_or(false)));
}

Result<CommandAnswer> retry_setup_scans_command(CommandCall& call) {
  auto args = call.args<RetrySetupScansArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  AppState& s = **state;
  if (!accepting(s)) return Err(shutdown_text());
  return answer_null(with_sender(s, [&](Sender<LibraryWorkerRequest>& sender) -> Status<std::string> {
    for (const std::string& path : args->paths) {
      // The stored roots are neither read nor changed here: each given path is scanned with the
      // policy Once, whatever policy it may have in the roots. An empty list sends nothing and
      // still answers null.
      if (auto q = enqueue_root_scan(s.shutdown->accepting_scan_requests, *s.library_worker, sender, path,
                                     RootPolicy::Once);
          !q) {
        return q;
      }
    }
    return {};
  }));
}

Result<CommandAnswer> set_import_paused_command(CommandCall& call) {
  auto args = call.args<SetImportPausedArgs>();
  if (!args) return Err(std::move(args.error()));
  auto state = call.state();
  if (!state) return Err(std::move(state.error()));
  AppState& s = **state;
  if (!s.thumbnails) return Err(translate_message(current_locale(), "indexer.thumbnail_builder_stopped"));
  ThumbnailService& thumbnails = *s.thumbnails;
  // Held to the end of the command, so that changing the gate, working out the status and
  // announcing it form one step for everyone who takes this lock.
  auto control = thumbnails.pause_control_lock->lock();
  if (!control) return Err(std::string(kPoisonedLockText));
  // Asked only once the lock is held, because a shutdown may have begun while this call was
  // waiting for it.
  if (!accepting(s)) return Err(shutdown_text());
  if (args->paused) {
    s.import_gate->close();
  } else {
    s.import_gate->open();
  }
  // Computed after the gate has changed, so it shows the new setting. The event and the answer
  // carry the same status.
  const WorkerPauseStatus status = compute_worker_pause_status(thumbnails);
  emit_worker_pause_status(thumbnails.shell, status);
  return CommandAnswer::json(serialize_worker_pause_status(status));
}

Result<CommandAnswer> folder_children_command(CommandCall& call) {
  auto args = call.args<FolderChildrenArgs>();
  if (!args) return Err(std::move(args.error()));
  // The path is copied into the closure, which therefore does not depend on `args`. No AppState is
  // used either, so the listing needs none of its locks.
  auto listed = call.blocking([path = args->path]() -> FolderChildren {
    if (!path)
      return {known_folders(profile_folder(), read_user_dirs(process_env_value), list_logical_drives()),
              std::nullopt};
    return list_child_folders(*path);
  });
  // When the call itself fails, its error is put in the same JSON shape as a folder that cannot be
  // opened, so the caller reads one form for both. Only bad arguments end the command with an
  // error.
  if (!listed) return CommandAnswer::json(serialize_folder_children({{}, listed.error()}));
  return CommandAnswer::json(serialize_folder_children(*listed));
}

}  // namespace

std::vector<RootSetting> changed_scan_roots(const std::vector<RootSetting>& previous,
                                            const std::vector<RootSetting>& current) {
  std::vector<RootSetting> out;
  // Only current roots are visited, so a root that was removed asks for no scan.
  for (const RootSetting& root : current) {
    if (root.policy == RootPolicy::Excluded) continue;
    auto before = std::find_if(previous.begin(), previous.end(),
                               [&](const RootSetting& p) { return same_path(p.path, root.path); });
    // With /a once, /b always and /c always before, and /a always, /b always, /c excluded and /d
    // once now, the result is /a (new policy) and /d (new root).
    if (before == previous.end() || before->policy != root.policy) out.push_back(root);
  }
  return out;
}

std::vector<CommandSpec> folder_manager_command_rows() {
  std::vector<CommandSpec> rows = {
      {"add_folder", CommandRuns::Main, add_folder_command},
      {"apply_folder_manager", CommandRuns::Main, apply_folder_manager_command},
      {"folder_children", CommandRuns::Task, folder_children_command},
      {"retry_setup_scans", CommandRuns::Main, retry_setup_scans_command},
      {"set_import_paused", CommandRuns::Main, set_import_paused_command},
  };
  // The returned vector lives until the loop ends, so its rows can be moved out of it.
  for (CommandSpec& row : folder_manager_settings_rows()) rows.push_back(std::move(row));
  return rows;
}

}  // namespace torvel
