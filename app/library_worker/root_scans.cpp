// Root scans and rescans on the library worker.
#include "app/library_worker/root_scans.h"

#include <cstdlib>
#include <iostream>

#include "app/library_worker/scan_events.h"
#include "indexer/fast_index/mft_catalog.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/scan_store/folder_rows.h"
#include "library/catalog/path_key.h"
#include "library/core/json_writer.h"
#include "library/core/path_text.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "platform/shell/protocol_output.h"

namespace torvel {
namespace {

// A root whose last scan in this run counted at most this many files and folders is small.
constexpr std::uint64_t kSmallRootFiles = 4096;
constexpr std::uint64_t kSmallRootFolders = 32;

std::string text(const char* key) { return translate_message(current_locale(), key); }

// Gives a copy, so the lock is released before the scan starts. No shared list, or a lock that
// can't be taken, gives an empty list rather than an error.
std::vector<std::string> copy_extensions(LibraryWorkerContext& context) {
  if (!context.extensions) return {};
  auto list = context.extensions->lock();
  if (!list) return {};
  return **list;
}

// The control holds plain pointers into the gate, so the context must keep the gate alive until
// the scan returns.
ScanControl scan_control(LibraryWorkerContext& context) {
  return ScanControl{&context.gate->stop, context.gate.get(), false};
}

// Where the context brings its own lookup, that lookup alone decides and the process environment
// is not consulted. Only presence counts: a variable set to an empty value is still there.
bool env_has(LibraryWorkerContext& context, const char* name) {
  if (context.env) return context.env(name).has_value();
  return std::getenv(name) != nullptr;
}

void set_import_running(LibraryWorkerContext& context, bool running) { context.import_running->store(running); }

void emit_fast_index_changed(Shell* app, std::string status) {
  if (app != nullptr) (void)app->emit("fast-index-changed", std::move(status));
}

// The services of one scan: the context's, lending the worker's connections (opened now if they
// are not open yet).
ScanServices held_scan_services(LibraryWorkerContext& context) {
  // Opening comes first, so the scan is lent connections that were already tried. The services are
  // a copy holding a pointer to the context's connections, which therefore have to outlive the
  // scan.
  open_held_connections(context.connections, context.paths);
  ScanServices services = context.scan_services;
  services.held = &context.connections;
  return services;
}

void publish_pause_status(LibraryWorkerContext& context) {
  if (context.thumbnails) publish_worker_pause_status(*context.thumbnails);
}

// After a successful scan: remember whether the root is small, for the enumeration choice of its
// next scan.
void note_root_size(FastIndexState& fast_index, const std::filesystem::path& root, const Stats& stats) {
  const auto key = small_root_key(root);
  if (!key) return;
  auto small = fast_index.small_roots.lock();
  if (!small) return;
  // Exceeding either limit is enough: 4096 files in 32 folders is small, 100 files in 33 folders
  // is not. The erase matters for a root that has grown, which choose_enumeration would otherwise
  // keep walking as small.
  if (stats.files > kSmallRootFiles || stats.folders > kSmallRootFolders) {
    (*small)->erase(*key);
  } else {
    (*small)->insert(*key);
  }
}

// The once root's bookkeeping: it leaves the pending set whatever the outcome, and the journal only
// after a success, so a failed scan is queued again at the next start.
void finish_once_request(LibraryWorkerContext& context, const std::string& root_text, bool succeeded) {
  std::optional<std::string> failure;
  {
    // Held over both updates, so anyone else taking this lock sees the pending set and the journal
    // either before or after the change, not between. The pending set's own lock is taken inside
    // it; keep that order.
    auto request_lock = context.scan_request_lock->lock();
    if (!request_lock) {
      failure = kPoisonedLockText;
    } else {
      const std::string key = root_key(root_text);
      if (auto pending = context.pending_once_scans->lock(); !pending) {
        failure = kPoisonedLockText;
      } else {
        (*pending)->erase(key);
      }
      // A failure on the pending set also leaves the journal entry in place, even after a
      // successful scan.
      if (!failure && succeeded) {
        if (auto removed = update_once_scan_journal(*context.journal, root_text, false); !removed) {
          failure = removed.error();
        }
      }
    }
  }
  if (failure) std::cerr << "[scan] " << root_text << ": could not update once-scan journal: " << *failure << '\n';
}

// The failure line, then the final added-file notice marked failed when the scan added files, else
// one scan-failure. Returns the failure message for the finishing progress.
std::string report_failed_scan(LibraryWorkerContext& context, const char* prefix, const std::string& root_text,
                               FileAddedNotice& notice, const ScanError& error) {
  const std::string message = translate_message(current_locale(), "app.scan_failed", {{"error", error.text()}});
  std::cerr << prefix << root_text << ": " << message << '\n';
  if (notice.added_count > 0) {
    emit_scan_file_added(notice, context.app, root_text, true, true, message);
  } else {
    emit_scan_failure(context.app, root_text, "scan", message);
  }
  return message;
}

void refresh_watches_after_scan(LibraryWorkerContext& context, const std::string& root_text) {
  // The always roots are read afresh and passed as the full list, not just the root that was
  // scanned.
  auto updated = update_watch_targets(context, always_root_paths(context.paths));
  if (!updated)
    report_watch_failure(context.app, watch_start_failure(current_locale(), root_text, updated.error()));
}

}  // namespace

// note_root_size stores under this key and choose_enumeration looks it up, so both must go through
// here for different spellings of one root to meet on the same entry.
std::optional<std::string> small_root_key(const std::filesystem::path& root) {
  auto normal = normalize_root_path(root);
  if (!normal) return std::nullopt;
  return path_text(*normal);
}

namespace {

// Starts the warm-up of a volume seen for the first time in this session (or finds it started).
// The scan walks either way.
void start_warmup(const std::shared_ptr<FastIndexState>& fast_index, const std::string& root,
                  const std::string& volume, std::uint64_t generation) {
  FastIndexState& state = *fast_index;
  // This guard stays held to the end of the function. Whoever sets stop under the same lock does
  // so either before the check, and no thread starts, or after the new thread has been put into
  // the runtime's list. The other locks here are taken while it is held.
  auto flags = state.runtime->flags.lock();
  if (!flags || (*flags)->stop || !state.enabled.load() || state.generation.load() != generation) return;
  {
    auto warmups = state.warmups.lock();
    // The switch and the generation are tested again because either may have changed while this
    // lock was awaited. Lookup and insertion share the lock, so two callers can't both start a
    // warm-up. An entry of an older generation, say 3 when the current one is 4, is overwritten
    // and warmed up anew.
    if (!warmups || !state.enabled.load() || state.generation.load() != generation) return;
    auto it = (*warmups)->find(volume);
    if (it != (*warmups)->end() && it->second.generation == generation) return;
    (**warmups)[volume] = {WarmupState::Pending, generation};
  }
  std::shared_ptr<SessionHolder> session;
  bool slot_poisoned = false;
  if (auto slot = state.session.lock()) {
    session = **slot;
  } else {
    slot_poisoned = true;
  }
  // The volume already stands as Pending at this point, so giving up hands an error result to
  // record_fast_index_result instead of returning silently.
  if (!session || slot_poisoned) {
    record_fast_index_result(state, volume, generation, Err(text("app.fast_index_status_unavailable")));
    return;
  }
  // The job carries its own shared pointers to the state and the session, which keeps both alive
  // for as long as the thread uses them.
  NamedThread thread = spawn_named(
      "fast-index warmup",
      [job = WarmupJob{root, volume, fast_index, session, generation}] { fast_index_warmup_thread(job); });
  if (auto list = state.runtime->warmups.lock()) (*list)->push_back(std::move(thread));
}

}  // namespace

EnumerationChoice choose_enumeration(const std::shared_ptr<FastIndexState>& fast_index,
                                     const std::filesystem::path& root) {
  FastIndexState& state = *fast_index;
  const bool enabled = state.enabled.load();
  bool small = false;
  if (const auto key = small_root_key(root)) {
    if (auto set = state.small_roots.lock()) small = (*set)->count(*key) > 0;
  }
  if (!enabled) return {};
  if (small) return {std::nullopt, text("app.small_root_reason")};
  // The volume key is the mount point of the root's volume, for roots on an NTFS volume only, both
  // checks reading the system's mount table.
  const std::string root_text = path_text(root);
  const MountTableSource mounts = ntfs::read_mount_table;
  auto checked = check_fast_index_root(root_text, mounts);
  if (!checked || !fast_index_supported_for_root(root_text, mounts)) {
    return {std::nullopt, text("app.regular_scan_folder")};
  }
  const std::string& volume = checked->volume;
  // Read once and compared at each later step. If the generation moves on in the meantime, the
  // choice falls back to a plain walk instead of using a session that belongs to an earlier one.
  const std::uint64_t generation = state.generation.load();
  std::optional<VolumeWarmup> seen;
  if (auto warmups = state.warmups.lock()) {
    if (auto it = (*warmups)->find(volume); it != (*warmups)->end()) seen = it->second;
  } else {
    return {};
  }
  // The scan that first meets a volume doesn't wait for the warm-up: it starts one and walks. Only
  // a later scan that finds the volume as Succeeded goes on to ask the session.
  if (!seen || seen->generation != generation) {
    start_warmup(fast_index, root_text, volume, generation);
    return {};
  }
  // A warm-up that is still pending and one that didn't succeed look the same here: a plain walk
  // with no reason attached, so run_root_scan doesn't mark it as a fallback.
  if (seen->state != WarmupState::Succeeded) return {};
  std::shared_ptr<SessionHolder> holder;
  // The shared pointer is copied out and the slot's lock released before the session itself is
  // tried, so the slot is not blocked during a long enumeration.
  if (auto slot = state.session.lock()) {
    holder = **slot;
  } else {
    return {std::nullopt, text("app.fast_index_status_unavailable")};
  }
  if (!holder) return {std::nullopt, text("app.fast_index_finished")};
  // try_lock, because a blocking lock would hold up the library worker for as long as a warm-up
  // keeps the session. The switch and the generation are then checked a last time with the session
  // in hand.
  auto session = holder->try_lock();
  if (!session || !*session || !state.enabled.load() || state.generation.load() != generation) return {};
  // The lambda turns true once the fast index is switched off or the generation changes, which
  // lets a running enumeration be given up.
  auto outcome = enumerate_via_fast_index(
      ***session, root_text, [&] { return !state.enabled.load() || state.generation.load() != generation; });
  // Must come before the return below, which moves the candidates out of the outcome.
  record_fast_index_result(state, volume, generation, outcome);
  if (!outcome) return {std::nullopt, outcome.error()};
  return {std::move(*outcome), std::nullopt};
}

std::vector<std::string> always_root_paths(const LibraryPaths& paths) {
  return wanted_watch_targets(load_roots(paths));
}

Status<std::string> update_watch_targets(LibraryWorkerContext& context, const std::vector<std::string>& roots) {
  if (!context.update_watch_targets) return {};
  return context.update_watch_targets(roots);
}

void emit_scan_failure(Shell* app, const std::string& root, const char* kind, const std::string& message) {
  if (app == nullptr) return;
  JsonWriter w;
  w.begin_object();
  w.key("root").value(root);
  w.key("kind").value(kind);
  w.key("message").value(message);
  w.end_object();
  (void)app->emit("scan-failure", w.take());
}

void report_watch_failure(Shell* app, const WatchFailureReport& report) {
  std::cerr << report.stderr_line;
  emit_scan_failure(app, report.failure.root, "watch", report.failure.message);
}

void run_root_scan(LibraryWorkerContext& context, const std::filesystem::path& root, RootPolicy policy) {
  const std::string root_text = path_text(root);
  set_import_running(context, true);
  emit_scan_progress(context.app, root_text, 0, 0, false, std::nullopt);
  FileAddedNotice notice(*context.clock);

  const auto choice_start = context.clock->now();
  EnumerationChoice choice = choose_enumeration(context.fast_index, root);
  const auto choice_end = context.clock->now();
  // Clamped to zero if the clock went backwards. The time is cast to unsigned types further down,
  // where a negative value would become an enormous one.
  const auto choice_time = choice_end > choice_start ? choice_end - choice_start : Clock::Instant::duration{};

  const std::vector<std::string> extensions = copy_extensions(context);
  // The callback refers to root_text and notice by reference; both are locals of this function and
  // so outlive the scan_root call.
  const ScanBatchCallback callback = make_scan_batch_callback(*context.thumbnails, context.app, root_text, notice);
  auto result = scan_root(context.paths, root, choice.candidates, context.detect_duplicates->load(), extensions,
                          scan_control(context), callback, held_scan_services(context));
  if (result) {
    Stats& stats = *result;
    // Set only when the choice gave a reason. After a plain walk, or with candidates, the source
    // that scan_root reported stays as it is.
    if (choice.reason) {
      stats.fallback_reason = choice.reason;
      stats.enumeration_source = "walk_fallback";
    }
    // scan_root can't see the time spent choosing, so it is added here: a 250 ms choice before a
    // 1000 ms walk gives 1250 ms. Fractions of a millisecond are cut off.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(choice_time).count();
    stats.walk_ms += static_cast<unsigned __int128>(ms);
    stats.total_ms += static_cast<unsigned __int128>(ms);
    if (env_has(context, "LUMORA_PERF_STAGE_TIMING")) {
      stats.stages.enumerate_wall_ns +=
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(choice_time).count());
    }
    // Tests the stats rather than the choice, so a reason set by scan_root itself reaches the
    // status message too. With no reason, the previous message stays.
    if (stats.fallback_reason) {
      if (auto message = context.fast_index->status_message.lock()) {
        **message = translate_message(current_locale(), "app.scan_regular", {{"reason", *stats.fallback_reason}});
      }
    }
  }
  // Sent after success and failure alike, and only once the guard on status_message is gone, since
  // the status is built from that same state.
  emit_fast_index_changed(context.app, fast_index_status_json(*context.fast_index));

  if (result) {
    note_root_size(*context.fast_index, root, *result);
    write_log_output_line("[scan] " + root_text + ": " + debug_string(*result));
    // The 200 ms spacing is applied in note_added_files only, so this closing notice goes out
    // however recent the last one was.
    if (notice.added_count > 0) emit_scan_file_added(notice, context.app, root_text, true, false, std::nullopt);
    emit_scan_progress(context.app, root_text, result->updated, result->updated, true, std::nullopt);
    if (policy == RootPolicy::Always) refresh_watches_after_scan(context, root_text);
  } else {
    const std::string message = report_failed_scan(context, "[scan] ", root_text, notice, result.error());
    emit_scan_progress(context.app, root_text, 0, 0, true, message);
  }
  if (policy == RootPolicy::Once) finish_once_request(context, root_text, result.has_value());
  // The flag falls before the pause status is published, so a status that depends on it sees the
  // scan as over.
  set_import_running(context, false);
  publish_pause_status(context);
}

std::vector<std::pair<std::filesystem::path, RescanOutcome>> run_rescans(
    LibraryWorkerContext& context, const std::vector<std::filesystem::path>& folders) {
  std::vector<std::pair<std::filesystem::path, RescanOutcome>> outcomes;
  set_import_running(context, true);
  // Every rescan of the batch runs on the worker's held connections, and the roots are read on
  // them too: a rescan of a small folder would otherwise spend more on opening, migrating and
  // closing the databases than on the folder.
  const ScanServices services = held_scan_services(context);
  // The logs are checked into the databases after the batch instead of between its rescans; a
  // batch of one folder has nothing to put it off for.
  std::optional<CheckpointDeferral> deferral;
  // Lives until the function returns, so it also covers a batch cut short by a stop.
  if (folders.size() > 1) deferral.emplace(context.connections);
  auto loaded = context.connections.library ? load_roots_on(context.paths, context.connections.library)
                                            : load_roots(context.paths);
  // A failed load is not reported as an error here: the list is empty and the policy check below
  // has no roots to go by.
  const std::vector<RootSetting> roots = loaded ? std::move(*loaded) : std::vector<RootSetting>{};
  const std::vector<std::string> extensions = copy_extensions(context);
  for (const std::filesystem::path& folder : folders) {
    const std::string folder_text = path_text(folder);
    if (root_policy_for_path(roots, folder_text) != RootPolicy::Always) {
      outcomes.emplace_back(folder, RescanOutcome::Skipped);
      continue;
    }
    // Comes after the policy check, so folders under no always root still get their outcome until
    // the first one that would need a scan. A stop during the first of three always folders leaves
    // one entry in the result.
    if (context.gate->stop.load()) break;
    // Set by the callback once it has reported progress for this folder. It tells the code after
    // the scan whether there is an open progress to close.
    bool started = false;
    FileAddedNotice notice(*context.clock);
    const ScanBatchCallback callback =
        make_rescan_batch_callback(*context.thumbnails, context.app, folder_text, notice, started);
    // Passing no candidates makes a rescan walk its folder; the fast index is not consulted.
    auto result = scan_root(context.paths, folder, std::nullopt, context.detect_duplicates->load(), extensions,
                            scan_control(context), callback, services);
    if (!result) {
      const std::string message = report_failed_scan(context, "[rescan] ", folder_text, notice, result.error());
      if (started) emit_scan_progress(context.app, folder_text, 0, 0, true, message);
      // Only a busy database becomes Refused, the outcome for which RescanRetries::note sets a new
      // due time. Failed makes it forget the folder.
      outcomes.emplace_back(folder,
                            result.error().is_database_busy() ? RescanOutcome::Refused : RescanOutcome::Failed);
      continue;
    }
    outcomes.emplace_back(folder, RescanOutcome::Succeeded);
    write_log_output_line("[rescan] " + folder_text + ": " + debug_string(*result));
    if (notice.added_count > 0) emit_scan_file_added(notice, context.app, folder_text, true, false, std::nullopt);
    // A rescan that only removed rows or touched sidecars may never have opened a progress. The
    // library-changed event is then the sole sign that something is different; with nothing
    // changed, no event is sent here.
    if (started) {
      emit_scan_progress(context.app, folder_text, result->updated, result->updated, true, std::nullopt);
    } else if (result->removed > 0 || result->sidecars > 0) {
      if (context.app != nullptr) (void)context.app->emit("library-changed", "true");
    }
  }
  set_import_running(context, false);
  publish_pause_status(context);
  return outcomes;
}

}  // namespace torvel
