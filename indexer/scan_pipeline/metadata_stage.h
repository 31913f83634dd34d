// The metadata stage: turns one batch of metadata jobs (files that are new or changed since the
// catalogue last saw them) into catalogue rows. The files' capture metadata, pixel sizes and quick
// thumbnails are read in parallel on the scan's work-stealing pool; the batch is then written
// whole by write_media_rows, counted, and reported through the scan's batch callback, so each
// batch's rows and progress reach the interface before the next batch is read.
//
// Two ways of reading a batch: the general path maps file_metadata_job over the jobs (each job
// opens and reads its own file); the JPEG prefetch pipeline, for batches of JPEG photos only and
// only when the scan was given an I/O worker count, reads heads on I/O threads while parse tasks
// on the pool parse them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/scan_control.h"
#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// Built once per scan and borrowed by every call; the stage changes only `done`.
struct MetadataStageContext {
  const ScanControl* control = nullptr;
  bool timing = false;
  std::optional<std::size_t> io_workers;  // 1..32; absent: never the prefetch pipeline
  tbb::task_arena* pool = nullptr;        // the scan's pool; null: the process-wide default
  Connection* library = nullptr;
  Connection* thumbs = nullptr;
  std::uint64_t* done = nullptr;           // files handled so far in this scan
  const ScanBatchCallback* on_batch = nullptr;
  std::uint64_t total = 0;                 // reported with every batch, unchanged
};

// One batch: takes every job out of `batch` (left empty; left untouched when the scan is already
// cancelled), reads the metadata, checks cancellation again, adds the stage timings (timing on
// only), writes the rows, adds the stored quick thumbnails to `stats`, adds the batch length to
// `done` and calls `on_batch` once. Errors: ScanError::cancelled() (nothing written, nothing
// counted, no callback) or write_media_rows' error unchanged. On the scan's calling thread.
Status<ScanError> read_metadata_stage(MetadataStageContext& context, std::vector<MetadataJob>& batch,
                                      Stats& stats);

// The general path alone: one MetadataResult per job, in the jobs' order, read in parallel inside
// `pool` (or on the default pool when it is null) while the calling thread waits.
std::vector<MetadataResult> read_metadata_parallel(const std::vector<MetadataJob>& jobs,
                                                   tbb::task_arena* pool, bool timing);

// Whether every job can take the prefetch pipeline: a Photo without duplicate_source, without the
// content_unchanged hint, whose name ends in ".jpg", ".jpeg" or ".jpe" (ASCII case ignored). An
// empty batch is eligible.
bool prefetch_eligible(const std::vector<MetadataJob>& jobs);

}  // namespace torvel
