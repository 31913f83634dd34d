// One root scan as its stages share it: what run_scan was asked to do, what it settled before the
// enumeration (stage timing, the I/O override, the normalised root and the root settings), the
// resources it owns (its two connections and its worker pool), and what the scan has written so
// far that later stages must know (the first pass's keys and folder ids, the files done).
//
// Lifetime: run_scan builds one session on its own stack after it holds the scan lock and drops it
// before it releases the lock, so the pool goes first, then the thumbs connection, then the library
// connection, then the lock. The borrowed members belong to run_scan's caller and outlive the call.
// Every stage takes the session by reference for the length of its call and keeps no part of it;
// all of it is used on the scan's calling thread only (the enumerator thread gets its own request,
// the pool's tasks only the jobs they read).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/duplicate_stage.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/scan_pipeline/scan_filters.h"
#include "library/catalog/root_setting.h"
#include "library/db/connection.h"

namespace torvel {

struct ScanSession {
  // Every argument must outlive the session (never a temporary).
  ScanSession(const ScanControl& control, const ScanBatchCallback& callback,
              const AcceptedExtensions& accepted_extensions,
              const std::optional<std::vector<std::filesystem::path>>& candidates, bool detect_duplicates)
      : control(control),
        callback(callback),
        accepted_extensions(accepted_extensions),
        candidates(candidates),
        detect_duplicates(detect_duplicates) {}

  // Borrowed from run_scan's caller.
  const ScanControl& control;  // the scan's own (the enumerator gets a quiet copy)
  const ScanBatchCallback& callback;
  const AcceptedExtensions& accepted_extensions;
  const std::optional<std::vector<std::filesystem::path>>& candidates;
  const bool detect_duplicates;

  // Settled before the enumeration starts; read-only after.
  bool timing = false;
  std::optional<std::size_t> io_workers;  // 1..32; absent: never the prefetch pipeline
  std::filesystem::path root;             // normalised
  std::vector<RootSetting> roots;

  // Owned, or lent by the caller for the scan (ConnectionLoan). Empty until the opening stage
  // assigns them; the pool is declared last so that it is dropped before the connections.
  Connection library;
  Connection thumbs;
  std::optional<tbb::task_arena> pool_storage;  // absent: the process-wide default pool
  // Sizes and builds pool_storage when pool() is first asked for it; a scan that reads every file
  // on its own thread (a rescan of a folder where a few files changed) never sizes a pool.
  std::function<void(ScanSession&)> build_pool;
  bool pool_asked = false;

  // What this scan has written so far, filled by the first pass and read by the later stages.
  FirstPassKeys first_pass_keys;
  // The folder ids this scan looked up (get_or_create_folder), by folder path. A folder is looked
  // up, and so marked managed, once per scan; the reconciliation reuses the ids.
  std::map<std::string, std::int64_t> folder_ids;
  std::uint64_t done = 0;  // files handled so far, over both passes

  // The scan's pool (built now if this is the first call), or null for the process-wide default.
  tbb::task_arena* pool() {
    if (!pool_asked) {
      pool_asked = true;
      if (build_pool) build_pool(*this);
    }
    return pool_storage ? &*pool_storage : nullptr;
  }
};

}  // namespace torvel
