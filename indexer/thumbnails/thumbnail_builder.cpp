// Construction, the read-only queries, and the stop and shutdown sequence of the thumbnail builder.
#include "indexer/thumbnails/thumbnail_builder.h"

#include <algorithm>

#include "indexer/thumbnails/thumbnail_writer.h"

namespace torvel {
namespace {

// Sets up the builder's shared state, starts its threads, answers questions about the queue and
// takes everything down again. Workers draw jobs from the shared queue and pass results through a
// bounded channel to a single writer thread. The order is make, start once, then shut down, with
// the destructor running the shutdown as well. Queries of the queue throw on a poisoned lock,
// while stopping and shutting down ignore the poison so that the threads can still be ended.
Mutex<ThumbnailQueueState>::Guard lock_or_throw(ThumbnailQueue& queue) {
  auto guard = queue.state.lock();
  if (!guard) throw PoisonedLockError();
  return std::move(*guard);
}

}  // namespace

// After an explicit shutdown the thread handles are already taken, so this second pass has nothing
// left to join.
ThumbnailBuilder::~ThumbnailBuilder() { (void)shutdown_thumbnail_builder(*this); }

std::shared_ptr<ThumbnailBuilder> make_thumbnail_builder(LibraryPaths paths, std::uint64_t pool_size,
                                                         std::uint64_t worker_limit, VideoServices video) {
  auto builder = std::make_shared<ThumbnailBuilder>();
  builder->paths = std::move(paths);
  builder->video = with_video_stand_ins(std::move(video));
  builder->pool_size = std::max<std::uint64_t>(pool_size, 1);
  builder->queue = std::make_shared<ThumbnailQueue>();
  builder->previews = std::make_shared<PreviewMap>();
  builder->stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto state = builder->queue->state.lock_ignoring_poison();
  // pool_size was raised to at least 1 above, so the bounds of the clamp are in order. With a pool
  // of 4, a limit of 9 becomes 4 and a limit of 0 becomes 1.
  state->worker_limit = std::clamp<std::uint64_t>(worker_limit, 1, builder->pool_size);
  state->video_slots = video_slots_for_pool(builder->pool_size);
  return builder;
}

void start_thumbnail_threads(ThumbnailBuilder& builder, ThumbnailThreadsConfig config) {
  auto [sender, receiver] = make_bounded_channel<ThumbnailResult>(kResultChannelCapacity);
  std::vector<NamedThread> workers;
  for (std::uint64_t i = 0; i < builder.pool_size; ++i) {
    // Each worker gets its own copy of the sender and shared ownership of the queue, previews and
    // stop flag, so it needs no reference to the builder.
    ThumbnailWorkerHandles handles{sender,           builder.queue,     config.services.progress,
                                   builder.previews, builder.stop_flag, builder.video,
                                   config.runner};
    workers.push_back(spawn_named("thumbnail worker",
                                  [h = std::move(handles)]() mutable { thumbnail_worker_loop(std::move(h)); }));
  }
  // The workers hold every sender from here on, so the writer ends once the last worker has.
  { auto drop = std::move(sender); }
  auto writer_handles = std::make_shared<ThumbnailWriterHandles>(
      ThumbnailWriterHandles{std::move(receiver), std::move(config.library), std::move(config.thumbs),
                             config.services.progress, config.services.events, builder.queue, builder.previews,
                             builder.video, std::move(config.services.failures)});
  NamedThread writer = spawn_named("thumbnail writer", [writer_handles, queue = builder.queue]() mutable {
    // Marked however the writer ends, so that a rebuild waiting for in_flight to fall does not
    // wait for results nobody will settle.
    struct MarkGone {
      std::shared_ptr<ThumbnailQueue> queue;
      ~MarkGone() {
        // The destructor runs on a normal return and on an exception alike. The temporary guard is
        // released at the end of this statement, before the waiters are woken.
        queue->state.lock_ignoring_poison()->writer_gone = true;
        queue->wake.notify_all();
      }
    } mark{queue};
    thumbnail_writer_loop(std::move(*writer_handles));
  });
  *builder.workers.lock_ignoring_poison() = std::move(workers);
  *builder.writer.lock_ignoring_poison() = std::move(writer);
}

void prioritize_thumbnails(ThumbnailBuilder& builder, const std::vector<std::int64_t>& ids) {
  auto guard = lock_or_throw(*builder.queue);
  std::deque<std::int64_t> priority;
  // With jobs for 3 and 5, the ids 5, 9, 5 give the priority 5, 5. With no jobs waiting, the old
  // priority list is simply emptied.
  if (!guard->jobs.empty()) {
    for (std::int64_t id : ids)
      if (guard->jobs.count(id) != 0) priority.push_back(id);
  }
  guard->priority = std::move(priority);
}

std::uint64_t thumbnail_worker_limit(ThumbnailBuilder& builder) {
  return lock_or_throw(*builder.queue)->worker_limit;
}

std::uint64_t thumbnail_backlog(ThumbnailBuilder& builder) {
  auto guard = lock_or_throw(*builder.queue);
  // Both figures are read under one lock and so belong to the same moment: 5 waiting and 2 taken
  // give 7.
  return guard->jobs.size() + guard->in_flight;
}

std::optional<std::vector<std::uint8_t>> video_preview_bytes(ThumbnailBuilder& builder, std::int64_t id) {
  auto guard = builder.previews->lock_ignoring_poison();
  auto it = guard->find(id);
  if (it == guard->end()) return std::nullopt;
  // Copied while the lock is held, so the caller's bytes do not depend on the map entry
  // afterwards.
  return it->second;
}

void stop_thumbnail_builder(ThumbnailBuilder& builder) {
  // Set before the mutex is taken, so running ffmpeg work is cancelled at once.
  builder.stop_flag->store(true);
  {
    auto guard = builder.queue->state.lock_ignoring_poison();
    guard->stopping = true;
    guard->paused = false;
    // The job map and both order lists are emptied together so that no list names a dropped job.
    // in_flight is left alone, because jobs already taken still have to be settled.
    guard->jobs.clear();
    guard->normal.clear();
    guard->priority.clear();
  }
  // Called once the mutex is free, so that a woken thread can take it.
  builder.queue->notify();
}

Status<std::string> shutdown_thumbnail_builder(ThumbnailBuilder& builder) {
  // Concurrent calls run one after another, so a second caller returns only after the first has
  // finished joining.
  std::lock_guard<std::mutex> serial(builder.shutdown_lock);
  stop_thumbnail_builder(builder);
  std::optional<std::vector<NamedThread>> workers;
  // The handles are swapped out under a brief lock and joined without it. A later call finds an
  // empty optional and joins nothing.
  std::swap(workers, *builder.workers.lock_ignoring_poison());
  bool worker_panicked = false;
  if (workers) {
    for (NamedThread& worker : *workers)
      if (!worker.join()) worker_panicked = true;
  }
  // The writer is joined after the workers because its channel closes only when the last worker
  // has dropped its sender.
  std::optional<NamedThread> writer;
  std::swap(writer, *builder.writer.lock_ignoring_poison());
  const bool writer_panicked = writer && !writer->join();
  if (writer_panicked || worker_panicked) {
    // If both kinds of thread panicked, the worker message wins. A recorded write error is not
    // taken on this path and stays in the queue state.
    return Err(std::string(worker_panicked ? "thumbnail worker panicked" : "thumbnail writer panicked"));
  }
  std::optional<std::string> write_error;
  // Swapping takes the error out, so it is reported once.
  std::swap(write_error, builder.queue->state.lock_ignoring_poison()->write_error);
  if (write_error) return Err("thumbnail cache write failed during shutdown: " + *write_error);
  return Ok();
}

}  // namespace torvel
