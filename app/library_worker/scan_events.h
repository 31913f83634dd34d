// The events of a running scan: `scan-progress` (how far the scan of one root or folder has come)
// and `scan-file-added` (the latest file that entered the library with a running count, at most
// once every 200 ms per run), and the batch callbacks that drive them for root scans and rescans.
// Everything here runs on the library worker thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "indexer/scan_model/scan_records.h"
#include "library/core/clock.h"
#include "platform/shell/shell.h"

namespace torvel {

struct ThumbnailService;

// {"root","done","total","finished","error"}; a failed emit is dropped.
void emit_scan_progress(Shell* app, const std::string& root, std::uint64_t done, std::uint64_t total,
                        bool finished, std::optional<std::string> error);

// The added-file notice of one run: only the latest file and a count are kept.
struct FileAddedNotice {
  explicit FileAddedNotice(Clock& clock) : clock(&clock), last_emission(clock.now()) {}
  Clock* clock;
  std::optional<AddedFile> pending;
  Clock::Instant last_emission;  // the creation time, then every emission's
  std::uint64_t added_count = 0;
};

// Counts the batch's files and keeps its last one; emits when 200 ms have passed since the last
// emission (or the creation).
void note_added_files(FileAddedNotice& notice, Shell* app, const std::string& root,
                      const std::vector<AddedFile>& added);
// Emits `scan-file-added` for the pending file (nothing when there is none) and notes the time.
void emit_scan_file_added(FileAddedNotice& notice, Shell* app, const std::string& root, bool finished, bool failed,
                          std::optional<std::string> error);

// Locks the pause control lock (poisoned: nothing is published), computes the status with the next
// revision and emits `worker-pause-status` while still holding it.
void publish_worker_pause_status(ThumbnailService& thumbnails);

// The callbacks handed to scan_root. Both queue the batch's early thumbnails, report progress,
// note the added files and publish the pause status. The rescan's reports nothing until a batch
// has something to say, then sets `started` and reports {0, total} before the batch itself.
// Everything captured must outlive the scan.
ScanBatchCallback make_scan_batch_callback(ThumbnailService& thumbnails, Shell* app, const std::string& root,
                                           FileAddedNotice& notice);
ScanBatchCallback make_rescan_batch_callback(ThumbnailService& thumbnails, Shell* app, const std::string& root,
                                             FileAddedNotice& notice, bool& started);

}  // namespace torvel
