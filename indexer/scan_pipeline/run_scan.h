// The scan of one root: brings library.db and thumbs.db in line with what one root folder holds on
// disk and returns the scan's statistics. The whole pipeline: the scan lock, the scan's own
// connections, the root check, a private worker pool, the enumeration together with the first
// pass over new files, the reconciliation of every folder, the duplicate stage, the metadata
// batches, the sidecar import and one closing transaction that re-points duplicates and refreshes
// the folder sort keys. Only the library worker starts scans, through scan_root.
//
// Writes are committed as they happen (each row batch, each deletion, each link clearing), so an
// interrupted scan leaves a consistent, partly updated catalogue that the next scan completes;
// only the closing transaction is all or nothing.
//
// Environment, read once per scan:
//   LUMORA_PERF_STAGE_TIMING  present (any value, even empty): stage timing on.
//   LUMORA_PERF_IO_WORKERS    with stage timing only: 1..32 (optional "+", digits only) gives the
//                             prefetch pipeline that many I/O workers.
//   LUMORA_PERF_CPU_WORKERS   with a valid I/O worker count only: the pool size (1..32), else 4.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/io_budget/worker_budget.h"
#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/scan_pipeline/first_pass.h"
#include "indexer/scan_pipeline/scan_connections.h"
#include "indexer/scan_pipeline/scan_filters.h"
#include "indexer/sidecar/sidecar_import.h"
#include "library/catalog/root_setting.h"
#include "library/core/clock.h"
#include "library/core/mutex.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

inline constexpr const char* kScanLockPoisonedText = "scan lock poisoned";
inline constexpr std::size_t kMaxScanPool = 64;
inline constexpr std::uint64_t kPrefetchLimitFiles = 64;
inline constexpr std::uint64_t kPrefetchLimitBytes = 8388608;

// The one process-wide lock a scan holds for its whole length; the duplicate review's removal takes
// it after the edit operation lock. It guards no data.
struct ScanLockToken {};
Mutex<ScanLockToken>& scan_lock();

// The scan's reading of its environment variables.
struct ScanEnvironment {
  bool stage_timing = false;
  std::optional<std::size_t> io_workers;  // the I/O worker override
  std::size_t cpu_workers = 4;            // the pool size while the override is in force
};
ScanEnvironment read_scan_environment(const EnvLookup& env);
// 1..32 written as decimal digits with an optional leading "+"; nothing else.
std::optional<std::size_t> parse_worker_count(std::string_view text);

// The points of run_scan a test can act at (to cancel or pause there).
enum class ScanStep {
  LockTaken,             // after the scan lock and the first gate
  EnumerationDone,       // after the first pass handed back the listing
  VanishedRemoved,       // after the removal of vanished folders
  Reconciled,            // after the per-folder reconciliation
  LinksCleared,          // after the duplicate-link clearing (and the duplicate stage)
  MetadataWritten,       // after the last metadata batch
  SidecarsImported,      // after the sidecar import
  FinalTransactionOpen,  // inside the closing transaction, after the sort keys, before the commit
};

// What the scan takes from outside its own stages, filled for the application's scans by
// make_scan_services (app/library_worker/scan_services.h). Every member has a default; every one is
// called on the thread that runs run_scan unless it says otherwise.
struct ScanServices {
  // The configured roots, read by the root check (default load_roots_on over the scan's
  // connection).
  std::function<Result<std::vector<RootSetting>, std::string>(const LibraryPaths&, Connection&)> load_roots;
  // The face and tag stores the sidecar import hands each snapshot to (application_sidecar_import);
  // an empty one imports nothing of its kind (its records are skipped).
  SidecarImportServices sidecar_import;
  EnvLookup env;           // the scan's environment variables (default: the process environment)
  Clock* clock = nullptr;  // the 25 ms waits for the scan locks
  // The machine's figures the private pool is sized by (default probe_system): asked at most once
  // per scan, when the metadata stage first needs the private pool; not with the I/O worker override.
  std::function<SystemProbe()> probe;
  EnumeratorBody enumerator;              // the enumeration thread's body (default scan_enumerator_thread)
  std::function<void(ScanStep)> at_step;  // tests only
  // The caller's long-lived connections: with both open the scan uses them instead of opening its
  // own, and hands them back as it returns (ConnectionLoan). Null: the scan opens its own.
  HeldConnections* held = nullptr;
};

// The scan. Blocking; runs on the calling thread (the library worker), which also runs every
// callback. Holds scan_lock() and then the library's lock_library_scan for its whole length, so a
// scan of the same library in another process waits too. Errors: ScanError::cancelled(); "scan
// lock poisoned"; lock_library_scan's kScanLockFileText; a database error's text (opening,
// migrating, any statement; what was committed stays, the closing transaction is rolled back);
// the localised "indexer.folder_not_found" with the root (missing, not a directory, a dangling
// link); the root normaliser's
// text; the enumeration's and the first pass's errors; "library database writer lock is
// poisoned". Must not be called while holding scan_lock or library_writer_lock.
Result<Stats, ScanError> run_scan(const LibraryPaths& paths, const std::filesystem::path& root,
                                  const std::optional<std::vector<std::filesystem::path>>& candidates,
                                  bool detect_duplicates, const AcceptedExtensions& accepted_extensions,
                                  const ScanControl& control, const ScanBatchCallback& callback,
                                  const ScanServices& services = {});

// The library worker's entry: builds the accepted set from the enabled extensions (ASCII
// lower-cased, merged) and returns run_scan's outcome unchanged.
Result<Stats, ScanError> scan_root(const LibraryPaths& paths, const std::filesystem::path& root,
                                   const std::optional<std::vector<std::filesystem::path>>& candidates,
                                   bool detect_duplicates, const std::vector<std::string>& enabled_extensions,
                                   const ScanControl& control, const ScanBatchCallback& callback,
                                   const ScanServices& services = {});

}  // namespace torvel
