// The JPEG prefetch pipeline: the second way the metadata stage reads a batch, for batches of JPEG
// photos only. I/O worker threads read the head of every file (at most 131072 bytes, under the
// disk's read permit) while four parse tasks on the scan's pool parse the heads already read, so the
// threads that wait on disks and the threads that parse overlap.
//
//   feeder --job channel (96)--> I/O workers --head channel (64)--> 4 parse tasks on the pool
//
// Both channels block their senders when full, so at most 96 jobs and 64 heads (8 MiB) wait, plus
// one head in flight per I/O worker. The pipeline winds down along the channels: the feeder's last
// send closes the job channel, the last I/O worker to end closes the head channel, and each parse
// task ends when it finds the head channel closed and empty. It checks neither the cancel flag nor
// the pause gate; the metadata stage checks cancellation after it returns.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "indexer/scan_model/scan_records.h"
#include "library/core/channel.h"

namespace torvel {

inline constexpr std::size_t kJobChannelCapacity = 96;
inline constexpr std::size_t kHeadChannelCapacity = 64;
inline constexpr std::size_t kParseTaskCount = 4;
inline constexpr std::size_t kMaxIoWorkers = 32;

// Turns one prefetched head into its result; jpeg_head_job_result() by default.
using HeadParser = std::function<MetadataResult(PrefetchedHead)>;
// Reads one file's head; read_file_limited() by default.
using HeadReader = std::function<Result<std::vector<std::uint8_t>, IoError>(const std::filesystem::path&)>;

// A channel's receiving end shared by its consumers: a consumer holds the mutex while it waits.
template <class T>
struct SharedReceiver {
  explicit SharedReceiver(Receiver<T> r) : receiver(std::move(r)) {}
  std::mutex mutex;
  Receiver<T> receiver;
};

// One result per job: the four parse tasks' lists concatenated in task order, each in the order it
// received. `io_workers` is clamped to 1..32. Runs the parse tasks inside `pool` and blocks until
// every thread of the pipeline has ended. A thread that cannot be started leaves its work to the
// others (or to the calling thread), so no job is lost.
std::vector<MetadataResult> run_prefetch_pipeline(std::vector<MetadataJob> jobs, std::size_t io_workers,
                                                  tbb::task_arena& pool);
// The same with injected stages, for tests.
std::vector<MetadataResult> run_prefetch_pipeline(std::vector<MetadataJob> jobs, std::size_t io_workers,
                                                  tbb::task_arena& pool, const HeadReader& read_head,
                                                  const HeadParser& parse_head);

// Body of one I/O worker: receive a job under the shared lock, read its head, send the
// PrefetchedHead; ends when the job channel is closed and empty or the head channel has no receiver.
void io_worker_loop(const std::shared_ptr<SharedReceiver<MetadataJob>>& jobs, Sender<PrefetchedHead> heads,
                    const HeadReader& read_head);

// Body of the feeder thread: sends the jobs in batch order, then drops the sender. When the job
// channel has no receiver left the remaining jobs are dropped.
void feed_metadata_jobs(Sender<MetadataJob> sender, std::vector<MetadataJob> jobs);

// One parse task: receives heads under the shared lock until the head channel is closed and empty,
// and returns its results in the order received.
std::vector<MetadataResult> parse_prefetched_heads(const std::shared_ptr<SharedReceiver<PrefetchedHead>>& heads,
                                                   const HeadParser& parse_head);

// The result of one head through the JPEG metadata reader (jpeg_head_job), with the job's fields
// and the read time copied in; video_metadata_read_parse_task_ns is 0.
MetadataResult jpeg_head_job_result(PrefetchedHead head);

}  // namespace torvel
