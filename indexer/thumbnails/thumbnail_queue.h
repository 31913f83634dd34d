// The thumbnail builder's shared job queue: one mutex over all queue state plus the condition
// variable `wake`, always notified to every waiter after the mutex is released. Workers take jobs
// by the take rule (priority list first, video jobs bounded by the video slots); the writer settles
// the counters once it has stored the results; the fill operations and rebuilds add and drop jobs.
//
// Invariants: active <= in_flight; running_videos <= video_slots and counts the video jobs among
// in_flight; every key of `jobs` is in `queued_ids` and occurs in `normal`; an id has at most one job.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "indexer/files/file_stamp.h"
#include "library/core/mutex.h"

namespace torvel {

struct ThumbnailJob {
  std::filesystem::path path;               // folder path joined with the file name
  bool is_video = false;                    // the media row's kind is 1
  std::optional<std::int64_t> duration_ms;  // videos only, when known
  std::optional<FileStamp> stamp;           // videos only: the file's stamp when queued
};

struct ThumbnailQueueState {
  std::deque<std::int64_t> normal;    // order of work; may hold stale ids
  std::deque<std::int64_t> priority;  // replaced as a whole by prioritize_thumbnails
  std::unordered_map<std::int64_t, ThumbnailJob> jobs;
  std::unordered_set<std::int64_t> queued_ids;  // queued, or taken and not yet settled
  std::unordered_map<std::int64_t, FileStamp> failed_videos;
  std::uint64_t running_videos = 0;
  std::uint64_t video_slots = 1;
  std::uint64_t in_flight = 0;
  std::uint64_t active = 0;
  std::uint64_t worker_limit = 1;
  bool paused = false;
  bool rebuilding = false;
  bool stopping = false;
  // The writer thread has ended (however it ended): in_flight can no longer fall.
  bool writer_gone = false;
  std::optional<std::string> write_error;
};

// What the pause status of the interface reads from the queue, taken under one lock.
struct ThumbnailPauseSnapshot {
  bool paused = false;
  std::uint64_t in_flight = 0;  // jobs taken and not yet settled: the pause has not come to rest
};

// The queue: its state under a poisoning mutex and the condition variable `wake`. A thread that ends
// abnormally while holding the mutex poisons it.
struct ThumbnailQueue {
  Mutex<ThumbnailQueueState> state;
  std::condition_variable wake;

  // Notifies every waiter; call after the mutex is released.
  void notify() { wake.notify_all(); }

  // Sets or clears `paused` under the mutex (poison ignored), then wakes every waiter so that
  // workers resume at once. Any thread; the caller holds no queue lock.
  void set_paused(bool paused);
  // `paused` and `in_flight` read together under the mutex (poison ignored).
  ThumbnailPauseSnapshot pause_snapshot();
};

// The number of video slots of a pool: 1 below 2 workers, else min(pool_size - 1, 2).
std::uint64_t video_slots_for_pool(std::uint64_t pool_size);

// Adds a job for `id` at the back of `normal` when it has none and is not in queued_ids; true when
// it was added. The caller holds the mutex.
bool queue_thumbnail_job(ThumbnailQueueState& state, std::int64_t id, ThumbnailJob job);

// One job taken from the queue; `background` is false for a job from the priority list.
struct TakenJob {
  std::int64_t media_id = 0;
  ThumbnailJob job;
  bool background = true;
};

// Looks through `priority`, then `normal`, each at most its starting length of steps: stale ids are
// dropped, a photo is returned at once, a video only while running_videos < video_slots (raising
// running_videos); a video that cannot start goes back into `jobs` and its id to the back of the same
// deque. The caller holds the mutex; it raises in_flight and active itself.
std::optional<TakenJob> pop_thumbnail_job(ThumbnailQueueState& state);

}  // namespace torvel
