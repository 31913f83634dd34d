// The prefetch pipeline's threads and channels. Steps keep their order for a reason: the I/O
// workers start before the pipeline drops its own head sender, so the head channel closes exactly
// when the last worker ends; the feeder starts after them; the parse tasks run on the pool while the
// calling thread waits; the feeder is joined before the workers.
#include "indexer/scan_model/prefetch_pipeline.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "indexer/files/bounded_read.h"
#include "indexer/metadata/jpeg_metadata.h"
#include "library/core/clock.h"

namespace torvel {

MetadataResult jpeg_head_job_result(PrefetchedHead head) {
  JpegHeadOutcome outcome = jpeg_head_job(head.job.folder_path, head.job.file.name, head.head);
  MetadataResult r;
  r.content_unchanged = head.job.file.content_unchanged;
  r.folder_id = head.job.folder_id;
  r.is_new = head.job.is_new;
  r.file = std::move(head.job.file);
  r.metadata = std::move(outcome.metadata);
  r.open_read_task_ns = head.read_ns;
  r.photo_metadata_parse_task_ns = outcome.photo_metadata_parse_task_ns;
  r.video_metadata_read_parse_task_ns = 0;
  r.metadata_bytes_read = outcome.metadata_bytes_read;
  r.folder_text = std::move(outcome.folder_text);
  r.quick_thumb = std::move(outcome.quick_thumb);
  r.embedded_thumb_task_ns = outcome.embedded_thumb_task_ns;
  return r;
}

namespace {

PrefetchedHead read_one(MetadataJob job, const HeadReader& read_head) {
  const std::filesystem::path path = job.folder_path / job.file.name;
  const Clock& clock = system_clock();
  const Clock::Instant start = clock.now();
  auto bytes = read_head(path);
  const Clock::Instant end = clock.now();
  PrefetchedHead out{std::move(job), std::string(), 0};
  out.read_ns =
      end > start
          ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count())
          : 0;
  if (bytes) {
    out.head = std::move(*bytes);
  } else {
    out.head = bytes.error().text();
  }
  return out;
}

}  // namespace

void io_worker_loop(const std::shared_ptr<SharedReceiver<MetadataJob>>& jobs, Sender<PrefetchedHead> heads,
                    const HeadReader& read_head) {
  for (;;) {
    Result<MetadataJob, RecvError> job = [&] {
      // Held during the wait: one worker waits on the channel, the others on this lock.
      std::lock_guard<std::mutex> lock(jobs->mutex);
      return jobs->receiver.recv();
    }();
    if (!job) return;                                               // closed and drained
    if (!heads.send(read_one(std::move(*job), read_head))) return;  // no parse task left
  }
}

void feed_metadata_jobs(Sender<MetadataJob> sender, std::vector<MetadataJob> jobs) {
  for (MetadataJob& job : jobs) {
    if (!sender.send(std::move(job))) return;  // no receiver: the rest are dropped
  }
}

std::vector<MetadataResult> parse_prefetched_heads(const std::shared_ptr<SharedReceiver<PrefetchedHead>>& heads,
                                                   const HeadParser& parse_head) {
  std::vector<MetadataResult> results;
  for (;;) {
    Result<PrefetchedHead, RecvError> head = [&] {
      std::lock_guard<std::mutex> lock(heads->mutex);
      return heads->receiver.recv();
    }();
    if (!head) return results;
    results.push_back(parse_head(std::move(*head)));
  }
}

std::vector<MetadataResult> run_prefetch_pipeline(std::vector<MetadataJob> jobs, std::size_t io_workers,
                                                  tbb::task_arena& pool, const HeadReader& read_head,
                                                  const HeadParser& parse_head) {
  io_workers = std::clamp<std::size_t>(io_workers, 1, kMaxIoWorkers);

  auto [job_tx, job_rx] = make_bounded_channel<MetadataJob>(kJobChannelCapacity);
  auto [head_tx, head_rx] = make_bounded_channel<PrefetchedHead>(kHeadChannelCapacity);
  auto shared_jobs = std::make_shared<SharedReceiver<MetadataJob>>(std::move(job_rx));
  auto shared_heads = std::make_shared<SharedReceiver<PrefetchedHead>>(std::move(head_rx));

  // The jobs stay reachable here until the feeder has taken them, so that a feeder that cannot be
  // started loses nothing.
  auto pending = std::make_shared<std::vector<MetadataJob>>(std::move(jobs));

  std::vector<std::thread> workers;
  workers.reserve(io_workers);
  for (std::size_t i = 0; i < io_workers; ++i) {
    try {
      workers.emplace_back([shared_jobs, tx = head_tx, &read_head]() mutable {
        io_worker_loop(shared_jobs, std::move(tx), read_head);
      });
    } catch (const std::system_error&) {
      break;  // fewer workers; the others take the jobs
    }
  }
  { Sender<PrefetchedHead> drop = std::move(head_tx); }

  std::thread feeder;
  if (!workers.empty()) {
    try {
      feeder = std::thread([tx = std::move(job_tx), pending]() mutable {
        std::vector<MetadataJob> batch;
        batch.swap(*pending);
        feed_metadata_jobs(std::move(tx), std::move(batch));
      });
    } catch (const std::system_error&) {
      // The job sender went with the failed thread, so the workers find the channel closed.
    }
  } else {
    Sender<MetadataJob> drop = std::move(job_tx);
  }

  std::vector<MetadataResult> lists[kParseTaskCount];
  pool.execute([&] {
    tbb::parallel_for(std::size_t{0}, kParseTaskCount,
                      [&](std::size_t task) { lists[task] = parse_prefetched_heads(shared_heads, parse_head); });
  });

  if (feeder.joinable()) feeder.join();
  for (std::thread& w : workers) w.join();

  std::vector<MetadataResult> results;
  for (auto& list : lists) {
    for (MetadataResult& r : list) results.push_back(std::move(r));
  }
  // Jobs no thread could take (no worker or no feeder started) are read and parsed here.
  if (!pending->empty()) {
    for (MetadataJob& job : *pending) {
      results.push_back(parse_head(read_one(std::move(job), read_head)));
    }
  }
  return results;
}

std::vector<MetadataResult> run_prefetch_pipeline(std::vector<MetadataJob> jobs, std::size_t io_workers,
                                                  tbb::task_arena& pool) {
  HeadReader reader = [](const std::filesystem::path& p) { return read_file_limited(p); };
  HeadParser parser = [](PrefetchedHead h) { return jpeg_head_job_result(std::move(h)); };
  return run_prefetch_pipeline(std::move(jobs), io_workers, pool, reader, parser);
}

}  // namespace torvel
