// The steps of one root scan, in their fixed order. A gate is a wait at the import pause gate
// (which also reports cancellation); a cancel check reads the cancel flag. Any failure ends the
// scan at once with its error.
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
#include "indexer/scan_pipeline/scan_roots.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"

namespace torvel {

namespace {

constexpr auto kScanLockRetry = std::chrono::milliseconds(25);

unsigned __int128 elapsed_ms(SteadyClock::time_point since) {
  const auto d = SteadyClock::now() - since;
  return d.count() < 0 ? 0 : static_cast<unsigned __int128>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

ScanError db_failure(const DbError& e) { return ScanError::failed(e.text()); }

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

// Everything of one scan that lives exactly as long as the call.
class RootScan {
 public:
  RootScan(const LibraryPaths& paths, const std::optional<std::vector<std::filesystem::path>>& candidates,
           bool detect_duplicates, const AcceptedExtensions& accepted, const ScanControl& control,
           const ScanBatchCallback& callback, const ScanServices& services)
      : paths_(paths),
        candidates_(candidates),
        detect_duplicates_(detect_duplicates),
        accepted_(accepted),
        control_(control),
        callback_(callback),
        services_(services) {}

  Result<Stats, ScanError> run(const std::filesystem::path& requested_root) {
    // 1. The scan lock, without consulting the pause gate while waiting.
    Clock& clock = services_.clock != nullptr ? *services_.clock : system_clock();
    std::optional<Mutex<ScanLockToken>::Guard> lock;
    for (;;) {
      if (control_.cancelled()) return Err(ScanError::cancelled());
      if (auto attempt = scan_lock().try_lock()) {
        if (!*attempt) return Err(ScanError::failed(kScanLockPoisonedText));
        lock.emplace(std::move(**attempt));
        break;
      }
      clock.sleep_for(kScanLockRetry);
    }
    // Then the library's own lock, which keeps scans of other processes out as well.
    auto library_lock = lock_library_scan(paths_, control_, clock, kScanLockRetry);
    if (!library_lock) return Err(std::move(library_lock.error()));

    // 2.
    if (auto s = gate(); !s) return Err(std::move(s.error()));
    start_ = SteadyClock::now();
    const EnvLookup env = services_.env ? services_.env : EnvLookup(process_env);
    const ScanEnvironment environment = read_scan_environment(env);
    timing_ = environment.stage_timing;
    step(ScanStep::LockTaken);

    // 3.
    auto library = open_library_db(paths_.library_db);
    if (!library) return Err(db_failure(library.error()));
    auto thumbs = open_thumbs_db(paths_.thumbs_db);
    if (!thumbs) return Err(db_failure(thumbs.error()));
    library_ = &*library;
    thumbs_ = &*thumbs;

    // 4. and 5.
    auto normalized = normalize_root_path(requested_root);
    if (!normalized) return Err(ScanError::failed(normalized.error().message));
    root_ = std::move(*normalized);
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Err(ScanError::failed(kFolderNotFoundText + root_.string()));
    }

    // 6. An empty catalogue never keeps thumbnail or sprite rows.
    if (auto s = clear_thumbs_of_empty_catalogue(); !s) return Err(std::move(s.error()));

    // 7.
    auto roots = services_.load_roots ? services_.load_roots(paths_, *library_)
                                      : load_scan_roots(paths_, *library_);
    if (!roots) return Err(ScanError::failed(roots.error()));
    roots_ = std::move(*roots);

    // 8. to 10.
    std::size_t pool_size = 0;
    if (timing_ && environment.io_workers) {
      io_workers_ = environment.io_workers;
      pool_size = environment.cpu_workers;
      stats_.stages.prefetch_limit_files = kPrefetchLimitFiles;
      stats_.stages.prefetch_limit_bytes = kPrefetchLimitBytes;
    } else {
      const SystemProbe probe = services_.probe ? services_.probe() : probe_system();
      pool_size = std::min<std::uint64_t>(kMaxScanPool, worker_budget(probe, probe.cpu_count));
    }
    // Declared after the scan lock and the connections' users: dropped before the lock is released.
    std::optional<tbb::task_arena> pool_storage;
    try {
      pool_storage.emplace(static_cast<int>(pool_size));
      pool_storage->initialize();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[scan] local worker pool unavailable; using the default pool: %s\n",
                   e.what());
      pool_storage.reset();
    }
    tbb::task_arena* pool = pool_storage ? &*pool_storage : nullptr;

    // 11. and 12. The enumerator's control waits at a closed gate without marking the scan parked.
    FirstPassState first_pass;
    ScanControl enumerator_control = control_;
    enumerator_control.quiet = true;
    auto [sender, receiver] = make_bounded_channel<EnumerationMessage>(kScanChannelCapacity);
    EnumerationRequest request{std::move(sender), &enumerator_control, root_, &roots_,
                               &candidates_, &accepted_, timing_};
    const FirstPassContext first_pass_context{&control_, library_, thumbs_, detect_duplicates_,
                                              timing_, pool, &callback_};
    const EnumeratorBody enumerator =
        services_.enumerator
            ? services_.enumerator
            : EnumeratorBody([](EnumerationRequest r) { scan_enumerator_thread(std::move(r)); });
    auto listing = scan_folder_consumer(std::move(request), std::move(receiver), first_pass_context,
                                        first_pass, enumerator);
    if (!listing) return Err(std::move(listing.error()));
    EnumerationResult enumeration = std::move(*listing);
    step(ScanStep::EnumerationDone);

    // 13. to 15.
    if (auto s = gate(); !s) return Err(std::move(s.error()));
    stats_.enumeration_source = first_pass.enumeration_source;
    stats_.fallback_reason = first_pass.fallback_reason;
    if (auto s = filter_excluded_files(enumeration.folders, first_pass.exclusions); !s) {
      return Err(ScanError::failed(s.error().text));
    }
    stats_.updated += first_pass.updated;
    stats_.quick_thumbs += first_pass.quick_thumbs;

    // 16.
    if (stats_.enumeration_source == kSourceCandidates) {
      const auto completion_start = SteadyClock::now();
      if (auto s = complete_candidate_folders(*library_, root_, roots_, enumeration.folders, timing_,
                                              enumeration.file_metadata_task_ns);
          !s) {
        return Err(std::move(s.error()));
      }
      if (timing_) enumeration.enumerate_wall_ns += elapsed_ns(completion_start);
    }

    // 17. and 18.
    if (control_.cancelled()) return Err(ScanError::cancelled());
    if (timing_) {
      stats_.stages.enumerate_wall_ns = enumeration.enumerate_wall_ns;
      stats_.stages.file_metadata_task_ns = enumeration.file_metadata_task_ns;
      stats_.stages.directory_sort_wall_ns = enumeration.directory_sort_wall_ns;
    }
    stats_.walk_ms = elapsed_ms(start_);
    stats_.folders = enumeration.folders.size();

    // 19. to 21.
    // What only the first pass needed goes before the reconciliation's records are built.
    first_pass.stored_names.clear();
    const ReconcileContext reconcile{&control_,  library_,           thumbs_,
                                     root_,      &roots_,            &accepted_,
                                     detect_duplicates_, &first_pass.first_pass_keys,
                                     &first_pass.folder_ids};
    if (auto s = remove_vanished_folders(reconcile, enumeration.folders,
                                         enumeration.unlisted_folders, stats_);
        !s) {
      return Err(std::move(s.error()));
    }
    step(ScanStep::VanishedRemoved);
    const auto reconcile_start = SteadyClock::now();
    auto reconciled = reconcile_folders(reconcile, enumeration.folders, stats_);
    if (!reconciled) return Err(std::move(reconciled.error()));
    std::vector<PendingFolder> pending = std::move(reconciled->pending);
    std::vector<SidecarImportFolder> sidecars = std::move(reconciled->sidecars);
    step(ScanStep::Reconciled);

    // 22.
    if (auto s = clear_duplicate_links(reconcile, pending); !s) return Err(std::move(s.error()));

    // 23.
    std::uint64_t& done = first_pass.done;
    if (detect_duplicates_) {
      if (control_.cancelled()) return Err(ScanError::cancelled());
      auto found = detect_duplicates_stage(*library_, std::move(first_pass.duplicate_groups),
                                           std::move(pending), first_pass.first_pass_keys, control_);
      if (!found) return Err(std::move(found.error()));
      pending = std::move(found->pending);
      if (!found->added.empty()) {
        ScanBatchProgress progress;
        progress.added = std::move(found->added);
        progress.done = done;
        progress.total = done + pending_count(pending);
        callback_(progress);
      }
    }
    step(ScanStep::LinksCleared);

    // 24. and 25.
    const std::uint64_t queued = pending_count(pending);
    const std::uint64_t total = done + queued;
    stats_.updated += queued;
    if (timing_) stats_.stages.reconcile_wall_ns = elapsed_ns(reconcile_start);
    MetadataStageContext stage{&control_, timing_, io_workers_, pool, library_, thumbs_,
                               &done,     &callback_, total};
    if (auto s = run_metadata_batches(stage, std::move(pending), stats_); !s) {
      return Err(std::move(s.error()));
    }
    step(ScanStep::MetadataWritten);

    // 26.
    if (control_.cancelled()) return Err(ScanError::cancelled());
    stats_.sidecars = sidecars.size();
    const auto sidecar_start = SteadyClock::now();
    if (auto s = apply_sidecar_to_db(*library_, std::move(sidecars), services_.sidecar_import,
                                 first_pass.exclusions.faults); !s) {
      return Err(ScanError::failed(s.error()));
    }
    if (control_.cancelled()) return Err(ScanError::cancelled());
    if (timing_) stats_.stages.sidecar_wall_ns = elapsed_ns(sidecar_start);
    step(ScanStep::SidecarsImported);

    // 27.
    if (auto s = final_transaction(); !s) return Err(std::move(s.error()));

    // 28. The pool, then the connections, then the scan lock go as run() returns.
    stats_.total_ms = elapsed_ms(start_);
    return stats_;
  }

 private:
  Status<ScanError> gate() { return wait_scan_gate(control_); }

  void step(ScanStep s) {
    if (services_.at_step) services_.at_step(s);
  }

  Status<ScanError> clear_thumbs_of_empty_catalogue() {
    auto query = library_->prepare("SELECT NOT EXISTS (SELECT 1 FROM media)");
    if (!query) return Err(db_failure(query.error()));
    auto row = query->step();
    if (!row) return Err(db_failure(row.error()));
    auto empty = query->column_int64(0);
    if (!empty) return Err(db_failure(empty.error()));
    if (*empty == 1) {
      if (auto s = thumbs_->execute_batch("DELETE FROM thumb; DELETE FROM sprite;"); !s) {
        return Err(db_failure(s.error()));
      }
    }
    return {};
  }

  // Re-pointing of duplicates and the sort keys, all or nothing: a failure or a cancellation after
  // the BEGIN rolls both back, while everything committed earlier in the scan stays.
  Status<ScanError> final_transaction() {
    const auto cleanup_start = SteadyClock::now();
    if (auto s = gate(); !s) return s;
    auto guard = lock_library_writer<std::string>();
    if (!guard) return Err(ScanError::failed(guard.error()));
    if (control_.cancelled()) return Err(ScanError::cancelled());
    auto committed = with_transaction(*library_, TransactionMode::Deferred, [&]() -> Status<ScanError> {
      if (control_.cancelled()) return Err(ScanError::cancelled());
      if (auto s = repoint_duplicates_to_managed(*library_); !s) return Err(db_failure(s.error()));
      if (auto s = refresh_folder_sort_keys(*library_); !s) return Err(db_failure(s.error()));
      step(ScanStep::FinalTransactionOpen);
      if (control_.cancelled()) return Err(ScanError::cancelled());
      return {};
    });
    if (timing_) stats_.stages.sort_cleanup_wall_ns = elapsed_ns(cleanup_start);
    return committed;
  }

  const LibraryPaths& paths_;
  const std::optional<std::vector<std::filesystem::path>>& candidates_;
  const bool detect_duplicates_;
  const AcceptedExtensions& accepted_;
  const ScanControl& control_;
  const ScanBatchCallback& callback_;
  const ScanServices& services_;

  SteadyClock::time_point start_;
  bool timing_ = false;
  std::optional<std::size_t> io_workers_;
  std::filesystem::path root_;
  std::vector<RootSetting> roots_;
  Stats stats_;
  Connection* library_ = nullptr;  // the scan's own connections, owned by run()
  Connection* thumbs_ = nullptr;
};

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
                                  bool detect_duplicates,
                                  const AcceptedExtensions& accepted_extensions,
                                  const ScanControl& control, const ScanBatchCallback& callback,
                                  const ScanServices& services) {
  RootScan scan(paths, candidates, detect_duplicates, accepted_extensions, control, callback,
                services);
  return scan.run(root);
}

Result<Stats, ScanError> scan_root(const LibraryPaths& paths, const std::filesystem::path& root,
                                   const std::optional<std::vector<std::filesystem::path>>& candidates,
                                   bool detect_duplicates,
                                   const std::vector<std::string>& enabled_extensions,
                                   const ScanControl& control, const ScanBatchCallback& callback,
                                   const ScanServices& services) {
  const AcceptedExtensions accepted = accepted_extension_set(enabled_extensions);
  return run_scan(paths, root, candidates, detect_duplicates, accepted, control, callback, services);
}

}  // namespace torvel
