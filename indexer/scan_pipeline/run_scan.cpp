// The steps of one root scan, in their fixed order, as stages over one ScanSession with plain
// records between them (the listing, the first pass's results, the reconciliation's pending files
// and sidecars). Each stage's comment says why it stands where it does. A gate is a wait at the
// import pause gate (which also reports cancellation); a cancel check reads the cancel flag. Any
// failure ends the scan at once with its error.
#include "indexer/scan_pipeline/stage_clock.h"
#include "indexer/scan_pipeline/run_scan.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <oneapi/tbb/task_arena.h>

#include "indexer/scan_store/candidate_completion.h"
#include "indexer/scan_store/duplicate_stage.h"
#include "indexer/scan_store/folder_rows.h"
#include "indexer/scan_store/media_removal.h"
#include "indexer/scan_pipeline/library_scan_lock.h"
#include "indexer/scan_pipeline/metadata_stage.h"
#include "indexer/scan_pipeline/reconcile.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/scan_pipeline/scan_session.h"
#include "library/catalog/catalogue_empty.h"
#include "library/catalog/folder_store.h"
#include "library/i18n/i18n.h"
#include "library/db/open.h"
#include "library/db/thumb_blobs.h"
#include "library/db/writer_lock.h"
#include "platform/memory/allocator.h"

namespace torvel {

namespace {

constexpr auto kScanLockRetry = std::chrono::milliseconds(25);
// The listing size from which the scan gives the listing's heap pages back (a few megabytes).
constexpr std::uint64_t kHeapReleaseFiles = 10000;

unsigned __int128 elapsed_ms(SteadyClock::time_point since) {
  const auto d = SteadyClock::now() - since;
  return d.count() < 0
             ? 0
             : static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::uint64_t pending_count(const std::vector<PendingFolder>& pending) {
  std::uint64_t n = 0;
  for (const PendingFolder& f : pending) n += f.items.size();
  return n;
}

void reach(const ScanServices& services, ScanStep step) {
  if (services.at_step) services.at_step(step);
}

// Step 1. Only one scan runs at a time, and every later stage counts on it (the first pass keeps
// the names of a folder's rows in memory instead of asking the catalogue per file). The cancel flag
// is read on every round so that a scan queued behind another can be called off before it touches
// any database; the pause gate is not consulted while waiting.
Result<Mutex<ScanLockToken>::Guard, ScanError> take_scan_lock(const ScanControl& control, Clock& clock) {
  for (;;) {
    if (control.cancelled()) return Err(ScanError::cancelled());
    if (auto attempt = scan_lock().try_lock()) {
      if (!*attempt) return Err(ScanError::failed(kScanLockPoisonedText));
      return std::move(**attempt);
    }
    clock.sleep_for(kScanLockRetry);
  }
}

// Step 3. The scan's own connections (both migrate if they need to). They are opened before the
// root is checked, so that even a scan of a missing root leaves both databases migrated.
Status<ScanError> open_connections(ScanSession& session, const LibraryPaths& paths) {
  auto library = open_library_db(paths.library_db);
  if (!library) return Err(db_failure(library.error()));
  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(db_failure(thumbs.error()));
  session.library = std::move(*library);
  session.thumbs = std::move(*thumbs);
  return {};
}

// Steps 4 and 5. The normalised root, which must be a directory once links are followed (a dangling
// link fails here; a link to a reachable folder passes).
Result<std::filesystem::path, ScanError> checked_root(const std::filesystem::path& requested) {
  auto normalized = normalize_root_path(requested);
  if (!normalized) return Err(ScanError::failed(normalized.error().message));
  struct stat st {};
  if (::stat(normalized->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Err(ScanError::failed(
        translate_message(current_locale(), "indexer.folder_not_found", {{"path", normalized->string()}})));
  }
  return std::move(*normalized);
}

// Step 6. An empty catalogue never keeps thumbnail or sprite rows. This must run before the first
// pass, which is the first stage to write media rows: after it the catalogue is no longer empty.
Status<ScanError> clear_thumbs_of_empty_catalogue(ScanSession& session) {
  auto empty = catalogue_is_empty(session.library);
  if (!empty) return Err(db_failure(empty.error()));
  if (*empty) {
    if (auto s = clear_thumbs(session.thumbs); !s) return Err(db_failure(s.error()));
  }
  return {};
}

// Step 7. Every root setting, read before the enumeration: the walk skips the roots nested in this
// one, and the candidate completion and the vanished-folder step keep their folders apart.
Status<ScanError> load_root_settings(ScanSession& session, const LibraryPaths& paths,
                                     const ScanServices& services) {
  auto roots =
      services.load_roots ? services.load_roots(paths, session.library) : load_roots_on(paths, session.library);
  if (!roots) return Err(ScanError::failed(roots.error()));
  session.roots = std::move(*roots);
  return {};
}

// Steps 8 to 10. The pool is settled before the enumeration starts because the first pass already
// reads metadata on it, but it is sized and built only when a batch first hands it work: the probe
// of the system's memory costs a rescan of a folder with a few changed files more than its reads.
// The I/O override exists for measurement, so it counts only with stage timing on. A pool that
// cannot be built is no failure: the default pool does the work.
void start_pool(ScanSession& session, const ScanEnvironment& environment, const ScanServices& services,
                Stats& stats) {
  std::optional<std::size_t> fixed_size;
  if (session.timing && environment.io_workers) {
    session.io_workers = environment.io_workers;
    fixed_size = environment.cpu_workers;
    stats.stages.prefetch_limit_files = kPrefetchLimitFiles;
    stats.stages.prefetch_limit_bytes = kPrefetchLimitBytes;
  }
  session.build_pool = [fixed_size, probe = services.probe](ScanSession& s) {
    std::size_t pool_size = 0;
    if (fixed_size) {
      pool_size = *fixed_size;
    } else {
      const SystemProbe system = probe ? probe() : probe_system();
      pool_size = std::min<std::uint64_t>(kMaxScanPool, worker_budget(system, system.cpu_count));
    }
    try {
      s.pool_storage.emplace(static_cast<int>(pool_size));
      s.pool_storage->initialize();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[scan] local worker pool unavailable; using the default pool: %s\n", e.what());
      s.pool_storage.reset();
    }
  };
}

// Steps 11 and 12. The enumeration and the first pass run together, so that new files reach the
// catalogue (and the caller) while the root is still being listed. The enumerator's control is a
// quiet copy: it waits at a closed gate without marking the scan parked, which the first pass on
// the calling thread does. The copy outlives the enumerator, which the first pass joins.
Result<EnumerationResult, ScanError> enumerate_with_first_pass(ScanSession& session, const ScanServices& services,
                                                               FirstPassState& first_pass) {
  ScanControl enumerator_control = session.control;
  enumerator_control.quiet = true;
  auto [sender, receiver] = make_bounded_channel<EnumerationMessage>(kScanChannelCapacity);
  EnumerationRequest request{std::move(sender),   &enumerator_control,          session.root,  &session.roots,
                             &session.candidates, &session.accepted_extensions, session.timing};
  const EnumeratorBody enumerator =
      services.enumerator ? services.enumerator
                          : EnumeratorBody([](EnumerationRequest r) { scan_enumerator_thread(std::move(r)); });
  return scan_folder_consumer(std::move(request), std::move(receiver), session, first_pass, enumerator);
}

// Steps 13 to 15. The source and the fallback reason are final only once the enumeration is done.
// The exclusion cache the first pass filled covers the folders it met; the same cache drops the
// excluded files from the listing before the reconciliation compares it with the catalogue.
Status<ScanError> take_first_pass_results(ScanSession& session, FirstPassState& first_pass,
                                          EnumerationResult& enumeration, Stats& stats) {
  if (auto s = wait_scan_gate(session.control); !s) return s;
  stats.enumeration_source = first_pass.enumeration_source;
  stats.fallback_reason = first_pass.fallback_reason;
  if (auto s = filter_excluded_files(enumeration.folders, first_pass.exclusions); !s) {
    return Err(ScanError::failed(s.error().text));
  }
  stats.updated += first_pass.updated;
  stats.quick_thumbs += first_pass.quick_thumbs;
  return {};
}

// Step 16. A candidate listing names only the files the fast index reported; the catalogue's side
// is added before the reconciliation, which would otherwise take every unnamed file for deleted.
// It needs the final source (a fallback walk lists every folder itself), and its time counts as
// enumeration time.
Status<ScanError> complete_candidates(ScanSession& session, EnumerationResult& enumeration, const Stats& stats) {
  if (stats.enumeration_source != kSourceCandidates) return {};
  const auto completion_start = SteadyClock::now();
  if (auto s = complete_candidate_folders(session.library, session.root, session.roots, enumeration.folders,
                                          session.timing, enumeration.file_metadata_task_ns);
      !s) {
    return s;
  }
  if (session.timing) enumeration.enumerate_wall_ns += elapsed_ns(completion_start);
  return {};
}

// Steps 17 and 18. The walk's figures, taken once the listing is complete: walk_ms covers the
// enumeration, the first pass and the completion.
Status<ScanError> record_listing(const ScanSession& session, const EnumerationResult& enumeration,
                                 SteadyClock::time_point start, Stats& stats) {
  if (session.control.cancelled()) return Err(ScanError::cancelled());
  if (session.timing) {
    stats.stages.enumerate_wall_ns = enumeration.enumerate_wall_ns;
    stats.stages.file_metadata_task_ns = enumeration.file_metadata_task_ns;
    stats.stages.directory_sort_wall_ns = enumeration.directory_sort_wall_ns;
  }
  stats.walk_ms = elapsed_ms(start);
  stats.folders = enumeration.folders.size();
  return {};
}

// Step 23. Runs after the link clearing, so that copies whose original is about to be rewritten
// are already unlinked and count among the catalogue's originals again, and before the metadata
// batches, which write the links the stage found into the rows of the files it hands back. Files
// the first pass wrote get their link here and do not come back; the new ones that are no copies
// are announced once, with the progress as it stands before the batches.
Result<std::vector<PendingFolder>, ScanError> find_duplicates(ScanSession& session, FirstPassState& first_pass,
                                                              std::vector<PendingFolder> pending) {
  if (!session.detect_duplicates) return pending;
  if (session.control.cancelled()) return Err(ScanError::cancelled());
  auto found = detect_duplicates_stage(session.library, std::move(first_pass.duplicate_groups), std::move(pending),
                                       session.first_pass_keys, session.control);
  if (!found) return Err(std::move(found.error()));
  if (!found->added.empty()) {
    ScanBatchProgress progress;
    progress.added = std::move(found->added);
    progress.done = session.done;
    progress.total = session.done + pending_count(found->pending);
    session.callback(progress);
  }
  return std::move(found->pending);
}

// Steps 24 and 25. `total` is counted only now, since the duplicate stage keeps back the files the
// first pass already wrote; it stays the same for every batch. The reconciliation's time runs up
// to here, the link clearing and the duplicate stage included.
Status<ScanError> write_pending_files(ScanSession& session, std::vector<PendingFolder> pending,
                                      SteadyClock::time_point reconcile_start, Stats& stats) {
  const std::uint64_t queued = pending_count(pending);
  const std::uint64_t total = session.done + queued;
  stats.updated += queued;
  if (session.timing) stats.stages.reconcile_wall_ns = elapsed_ns(reconcile_start);
  return run_metadata_batches(session, std::move(pending), total, stats);
}

// Step 26. After the metadata batches, so that the rows of every new file of a folder exist when
// its sidecar's entries are applied to them.
Status<ScanError> import_sidecars(ScanSession& session, std::vector<SidecarImportFolder> sidecars,
                                  const SidecarImportServices& services, SidecarFaults& faults, Stats& stats) {
  if (session.control.cancelled()) return Err(ScanError::cancelled());
  stats.sidecars = sidecars.size();
  const auto sidecar_start = SteadyClock::now();
  if (auto s = apply_sidecar_to_db(session.library, std::move(sidecars), services, faults); !s) {
    // A database error keeps its kind, so that a rescan a busy database refused is tried again.
    if (s.error().db) return Err(db_failure(*s.error().db));
    return Err(ScanError::failed(std::move(s.error().message)));
  }
  if (session.control.cancelled()) return Err(ScanError::cancelled());
  if (session.timing) stats.stages.sidecar_wall_ns = elapsed_ns(sidecar_start);
  return {};
}

// Step 27. Re-pointing of duplicates and the sort keys, all or nothing, last because both work over
// every row the earlier stages wrote or deleted: a failure or a cancellation after the BEGIN rolls
// both back, while everything committed earlier in the scan stays. Only the root's folders can
// have changed, so only theirs get their keys (or go, when empty).
Status<ScanError> final_transaction(ScanSession& session, const ScanServices& services, Stats& stats) {
  const auto cleanup_start = SteadyClock::now();
  if (auto s = wait_scan_gate(session.control); !s) return s;
  auto committed = with_library_write(session.library, TransactionMode::Immediate, [&]() -> Status<ScanError> {
    if (session.control.cancelled()) return Err(ScanError::cancelled());
    if (auto s = repoint_duplicates_to_managed(session.library); !s) {
      return Err(db_failure(s.error()));
    }
    if (auto s = refresh_folder_sort_keys_under(session.library, session.root); !s) {
      return Err(db_failure(s.error()));
    }
    reach(services, ScanStep::FinalTransactionOpen);
    if (session.control.cancelled()) return Err(ScanError::cancelled());
    return {};
  });
  if (session.timing) stats.stages.sort_cleanup_wall_ns = elapsed_ns(cleanup_start);
  return committed;
}

// The scan, stage by stage (the step numbers of the comments above). Both locks are declared
// before `session`, so the pool, then the connections, then the locks go as it returns.
Result<Stats, ScanError> run_root_scan(const LibraryPaths& paths, const std::filesystem::path& requested_root,
                                       const std::optional<std::vector<std::filesystem::path>>& candidates,
                                       bool detect_duplicates, const AcceptedExtensions& accepted,
                                       const ScanControl& control, const ScanBatchCallback& callback,
                                       const ScanServices& services) {
  Clock& clock = services.clock != nullptr ? *services.clock : system_clock();
  auto lock = take_scan_lock(control, clock);
  if (!lock) return Err(std::move(lock.error()));
  // Then the library's own lock, which keeps scans of other processes out as well.
  auto library_lock = lock_library_scan(paths, control, clock, kScanLockRetry);
  if (!library_lock) return Err(std::move(library_lock.error()));

  // Step 2. The start instant is taken after the gate, so a scan that starts paused does not count
  // the pause in its times.
  if (auto s = wait_scan_gate(control); !s) return Err(std::move(s.error()));
  const auto start = SteadyClock::now();
  const ScanEnvironment environment = read_scan_environment(services.env ? services.env : EnvLookup(process_env));
  ScanSession session(control, callback, accepted, candidates, detect_duplicates);
  // After the session, so that lent connections go back before the session drops its slots.
  const ConnectionLoan loan(services.held, session.library, session.thumbs);
  session.timing = environment.stage_timing;
  Stats stats;
  reach(services, ScanStep::LockTaken);

  if (!loan.active()) {
    if (auto s = open_connections(session, paths); !s) return Err(std::move(s.error()));
  }
  auto root = checked_root(requested_root);
  if (!root) return Err(std::move(root.error()));
  session.root = std::move(*root);
  if (auto s = clear_thumbs_of_empty_catalogue(session); !s) return Err(std::move(s.error()));
  if (auto s = load_root_settings(session, paths, services); !s) return Err(std::move(s.error()));
  start_pool(session, environment, services, stats);

  FirstPassState first_pass;
  auto listing = enumerate_with_first_pass(session, services, first_pass);
  if (!listing) return Err(std::move(listing.error()));
  EnumerationResult enumeration = std::move(*listing);
  reach(services, ScanStep::EnumerationDone);

  if (auto s = take_first_pass_results(session, first_pass, enumeration, stats); !s) {
    return Err(std::move(s.error()));
  }
  if (auto s = complete_candidates(session, enumeration, stats); !s) {
    return Err(std::move(s.error()));
  }
  if (auto s = record_listing(session, enumeration, start, stats); !s) {
    return Err(std::move(s.error()));
  }

  // Steps 19 to 21. What only the first pass needed goes before the reconciliation's records are
  // built. The listing is complete now (candidates included), so a stored folder missing from it
  // has vanished; those rows go before the per-folder pass.
  first_pass.stored_names.clear();
  if (auto s = remove_vanished_folders(session, enumeration.folders, enumeration.unlisted_folders, stats); !s) {
    return Err(std::move(s.error()));
  }
  reach(services, ScanStep::VanishedRemoved);
  const auto reconcile_start = SteadyClock::now();
  auto reconciled = reconcile_folders(session, enumeration.folders, stats);
  if (!reconciled) return Err(std::move(reconciled.error()));
  // The listing's files, which the reconciliation has now let go, were made on the enumerator's
  // thread and so lie in that thread's heap, where this thread cannot reuse them. Their pages go
  // back before the duplicate stage, which takes memory in proportion to the root as well, when it
  // has files to match; with none (an unchanged rescan) the trim would only cost its walk over the
  // heaps and the next scan's faults on the pages it gave back. A small listing leaves nothing worth
  // the trim either, which walks the whole heap and costs a rescan of one folder more than the
  // folder itself.
  if (stats.files >= kHeapReleaseFiles && (!reconciled->pending.empty() || !first_pass.duplicate_groups.empty())) {
    release_free_heap_pages();
  }
  reach(services, ScanStep::Reconciled);

  // Step 22. Before any file is rewritten, whether duplicate detection is on or not: a row that
  // named a rewritten file as its original loses the link, and the next scan reads it again.
  if (auto s = clear_duplicate_links(session, reconciled->pending); !s) {
    return Err(std::move(s.error()));
  }
  auto pending = find_duplicates(session, first_pass, std::move(reconciled->pending));
  if (!pending) return Err(std::move(pending.error()));
  reach(services, ScanStep::LinksCleared);

  if (auto s = write_pending_files(session, std::move(*pending), reconcile_start, stats); !s) {
    return Err(std::move(s.error()));
  }
  reach(services, ScanStep::MetadataWritten);

  if (auto s = import_sidecars(session, std::move(reconciled->sidecars), services.sidecar_import,
                               first_pass.exclusions.faults, stats);
      !s) {
    return Err(std::move(s.error()));
  }
  reach(services, ScanStep::SidecarsImported);

  if (auto s = final_transaction(session, services, stats); !s) return Err(std::move(s.error()));

  // Step 28.
  stats.total_ms = elapsed_ms(start);
  return stats;
}

}  // namespace

Mutex<ScanLockToken>& scan_lock() {
  static Mutex<ScanLockToken> lock;
  return lock;
}

std::optional<std::size_t> parse_worker_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 3) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value < 1 || value > 32) return std::nullopt;
  return value;
}

ScanEnvironment read_scan_environment(const EnvLookup& env) {
  ScanEnvironment out;
  out.stage_timing = env("LUMORA_PERF_STAGE_TIMING").has_value();
  if (!out.stage_timing) return out;
  // The values must be valid text; the digit test refuses every byte outside ASCII.
  if (auto io = env("LUMORA_PERF_IO_WORKERS")) out.io_workers = parse_worker_count(*io);
  if (!out.io_workers) return out;
  auto cpu = env("LUMORA_PERF_CPU_WORKERS");
  out.cpu_workers = (cpu ? parse_worker_count(*cpu) : std::nullopt).value_or(4);
  return out;
}

Result<Stats, ScanError> run_scan(const LibraryPaths& paths, const std::filesystem::path& root,
                                  const std::optional<std::vector<std::filesystem::path>>& candidates,
                                  bool detect_duplicates, const AcceptedExtensions& accepted_extensions,
                                  const ScanControl& control, const ScanBatchCallback& callback,
                                  const ScanServices& services) {
  return run_root_scan(paths, root, candidates, detect_duplicates, accepted_extensions, control, callback,
                       services);
}

Result<Stats, ScanError> scan_root(const LibraryPaths& paths, const std::filesystem::path& root,
                                   const std::optional<std::vector<std::filesystem::path>>& candidates,
                                   bool detect_duplicates, const std::vector<std::string>& enabled_extensions,
                                   const ScanControl& control, const ScanBatchCallback& callback,
                                   const ScanServices& services) {
  const AcceptedExtensions accepted = accepted_extension_set(enabled_extensions);
  return run_scan(paths, root, candidates, detect_duplicates, accepted, control, callback, services);
}

}  // namespace torvel
