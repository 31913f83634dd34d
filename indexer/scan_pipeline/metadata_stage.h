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
#include "indexer/scan_pipeline/scan_session.h"
#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// One batch: takes every job out of `batch` (left empty; left untouched when the scan is already
// cancelled), reads the metadata on the session's pool (the prefetch pipeline when the session has
// its own pool and an I/O override and every job is eligible), checks cancellation again, adds the
// stage timings (timing on only), writes the rows with the session's connections, adds the stored
// quick thumbnails to `stats`, adds the batch length to the session's `done` and calls its callback
// once with `total`, which stays the same for every batch of the scan. Of the session it changes
// only `done` (and builds its pool when the batch is the first to need it). Errors:
// ScanError::cancelled() (nothing written, nothing counted, no callback) or write_media_rows' error
// unchanged. On the scan's calling thread.
Status<ScanError> read_metadata_stage(ScanSession& session, std::vector<MetadataJob>& batch, std::uint64_t total,
                                      Stats& stats);

// The general path alone: one MetadataResult per job, in the jobs' order, read in parallel inside
// `pool` (or on the default pool when it is null) while the calling thread waits; up to
// kInlineMetadataJobs jobs are read on the calling thread instead.
inline constexpr std::size_t kInlineMetadataJobs = 8;
std::vector<MetadataResult> read_metadata_parallel(const std::vector<MetadataJob>& jobs, tbb::task_arena* pool,
                                                   bool timing);
// The same with the session's pool, which is asked for (and so built) only when the jobs go to it.
std::vector<MetadataResult> read_metadata_parallel(const std::vector<MetadataJob>& jobs, ScanSession& session);

// Whether every job can take the prefetch pipeline: a Photo without duplicate_source, without the
// content_unchanged hint, whose name ends in ".jpg", ".jpeg" or ".jpe" (ASCII case ignored). An
// empty batch is eligible.
bool prefetch_eligible(const std::vector<MetadataJob>& jobs);

}  // namespace torvel
