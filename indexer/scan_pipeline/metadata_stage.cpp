// The metadata stage of one batch. Its calling order is fixed: cancel check, metadata of the whole
// batch, cancel check, stage timings, write_media_rows, counters, callback. A cancellation during
// the reading does not interrupt it; its results are dropped unwritten.
#include "indexer/scan_pipeline/stage_clock.h"
#include "indexer/scan_pipeline/metadata_stage.h"

#include <chrono>
#include <string_view>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "indexer/scan_model/prefetch_pipeline.h"
#include "indexer/scan_store/file_reconcile.h"
#include "indexer/scan_store/media_writer.h"
#include "library/formats/media_format.h"

namespace torvel {

namespace {


bool jpeg_name(std::string_view name) {
  const MediaFormat* format = media_format_for_name(name);
  return format != nullptr && format->decoder == Decoder::Jpeg;
}

}  // namespace

bool prefetch_eligible(const std::vector<MetadataJob>& jobs) {
  for (const MetadataJob& job : jobs) {
    const FileEntry& f = job.file;
    if (f.kind != MediaKind::Photo || f.duplicate_source || f.content_unchanged || !jpeg_name(f.name)) {
      return false;
    }
  }
  return true;
}

std::vector<MetadataResult> read_metadata_parallel(const std::vector<MetadataJob>& jobs, tbb::task_arena* pool,
                                                   bool timing) {
  std::vector<MetadataResult> results(jobs.size());
  const auto map = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, jobs.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          const MetadataJob& job = jobs[i];
                          results[i] = file_metadata_job(job.folder_id, job.folder_path, job, job.is_new, timing);
                        }
                      });
  };
  if (jobs.empty()) return results;
  // A handful of files is read on the calling thread: handing them to the pool and waiting for its
  // workers costs more than the reads (a rescan of a folder where a few files were renamed), and
  // far more on a loaded machine, where each worker must first be scheduled.
  if (jobs.size() <= kInlineMetadataJobs) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      results[i] = file_metadata_job(jobs[i].folder_id, jobs[i].folder_path, jobs[i], jobs[i].is_new, timing);
    }
    return results;
  }
  if (pool != nullptr) {
    pool->execute(map);
  } else {
    map();
  }
  return results;
}

std::vector<MetadataResult> read_metadata_parallel(const std::vector<MetadataJob>& jobs, ScanSession& session) {
  // The pool is asked for only when the jobs will go to it, so that it is never built for a few.
  return read_metadata_parallel(jobs, jobs.size() > kInlineMetadataJobs ? session.pool() : nullptr,
                                session.timing);
}

Status<ScanError> read_metadata_stage(ScanSession& session, std::vector<MetadataJob>& batch, std::uint64_t total,
                                      Stats& stats) {
  const ScanControl& control = session.control;
  if (control.cancelled()) return Err(ScanError::cancelled());
  const auto read_start = SteadyClock::now();
  std::vector<MetadataJob> jobs = std::move(batch);
  batch.clear();
  const std::uint64_t n = jobs.size();

  std::vector<MetadataResult> results;
  if (session.io_workers && prefetch_eligible(jobs) && session.pool() != nullptr) {
    results = run_prefetch_pipeline(std::move(jobs), *session.io_workers, *session.pool());
  } else {
    results = read_metadata_parallel(jobs, session);
  }

  if (control.cancelled()) return Err(ScanError::cancelled());
  StageTimes& times = stats.stages;
  if (session.timing) {
    times.read_compute_wall_ns += elapsed_ns(read_start);
    for (const MetadataResult& r : results) {
      times.open_read_task_ns += r.open_read_task_ns;
      times.photo_metadata_parse_task_ns += r.photo_metadata_parse_task_ns;
      times.video_metadata_read_parse_task_ns += r.video_metadata_read_parse_task_ns;
      times.embedded_thumb_task_ns += r.embedded_thumb_task_ns;
      times.metadata_bytes_read += r.metadata_bytes_read;
    }
  }

  const auto write_start = SteadyClock::now();
  auto written = write_media_rows(session.library, session.thumbs, std::move(results), control);
  if (!written) return Err(std::move(written.error()));
  if (session.timing) times.db_batch_write_wall_ns += elapsed_ns(write_start);
  stats.quick_thumbs += written->quick_thumbs;
  session.done += n;

  ScanBatchProgress progress;
  progress.added = std::move(written->added);
  progress.new_media_ids = std::move(written->new_media_ids);
  progress.done = session.done;
  progress.total = total;
  session.callback(progress);
  return {};
}

}  // namespace torvel
