// The worker loop. The queue lock is held only to take a job and to lower `active`; `active` falls
// before the blocking send, so a worker stuck on a full channel does not count against the limit,
// while in_flight (and a video's slot) stays raised until the writer has settled the result.
#include "indexer/thumbnails/thumbnail_worker.h"

#include "indexer/thumbnails/thumbnail_render.h"

namespace torvel {
namespace {

// Takes queued thumbnail jobs one by one, runs each and passes its outcome to the writer. The loop
// sleeps on the queue until a job may start, counts it in, then calls the runner outside the lock.
// The default runner renders the picture and, for a video, publishes the frame as a preview before
// the slower sprite. A runner that throws still yields one failed result.
void report(const VideoProgressCallback& progress, std::int64_t id, const std::string& filename,
            VideoThumbnailPhase phase) {
  if (progress) progress(VideoThumbnailProgress{id, filename, phase});
}

}  // namespace

ThumbnailJobOutput run_thumbnail_job(std::int64_t media_id, const ThumbnailJob& job, bool background,
                                     PreviewMap& previews, const VideoProgressCallback& progress,
                                     const VideoServices& video, const CancelFlag& cancel) {
  ThumbnailJobOutput out;
  out.thumbnail = make_thumbnail(job.path, background, video, cancel);
  if (!job.is_video) return out;
  if (out.thumbnail) {
    {
      // The frame is in the map before PreviewReady goes out, so a listener can fetch it at once;
      // the inner scope drops the lock before the callback runs.
      auto guard = previews.lock_ignoring_poison();
      (*guard)[media_id] = out.thumbnail->jpeg;
    }
    report(progress, media_id, path_text(job.path), VideoThumbnailPhase::PreviewReady);
  }
  auto sprite = video.make_video_sprite(job.path, job.duration_ms, cancel);
  // A sprite error is dropped here and shows only as an empty `sprite`.
  if (sprite) out.sprite = std::move(*sprite);
  return out;
}

void thumbnail_worker_loop(ThumbnailWorkerHandles h) {
  const VideoServices video = with_video_stand_ins(h.video);
  const ThumbnailJobRunner runner =
      h.runner ? h.runner
               : ThumbnailJobRunner([video](std::int64_t id, const ThumbnailJob& job, bool background,
                                            PreviewMap& previews, const VideoProgressCallback& progress,
                                            const CancelFlag& cancel) {
                   return run_thumbnail_job(id, job, background, previews, progress, video, cancel);
                 });
  const CancelFlag cancel = h.stop_flag;
  while (true) {
    std::optional<TakenJob> taken;
    {
      auto guard = h.queue->state.lock();
      if (!guard) throw PoisonedLockError();
      while (true) {
        ThumbnailQueueState& q = **guard;
        if (q.stopping) break;
        // With a limit of 2 and `active` at 1 a job may be taken; `active` is then 2 and the next
        // worker waits.
        if (!q.paused && !q.rebuilding && q.active < q.worker_limit) {
          taken = pop_thumbnail_job(q);
          if (taken) {
            ++q.in_flight;
            ++q.active;
            break;
          }
        }
        h.queue->wake.wait(guard->native());
        // The wait retakes the bare mutex, without the poison check that lock() makes, so a
        // poisoning during the sleep is looked for here.
        if (h.queue->state.is_poisoned()) throw PoisonedLockError();
      }
    }
    // Only the stopping branch leaves the inner loop without a job.
    if (!taken) return;

    const std::string filename = path_text(taken->job.path);
    if (taken->job.is_video) report(h.progress, taken->media_id, filename, VideoThumbnailPhase::Generating);
    ThumbnailJobOutput output;
    try {
      output = runner(taken->media_id, taken->job, taken->background, *h.previews, h.progress, cancel);
    } catch (...) {
      output = ThumbnailJobOutput{};
      output.thumbnail = Err(ImageError("thumbnail job ended abnormally"));
    }
    // Once the stop flag is up, a failed video is not announced from here.
    if (taken->job.is_video && !output.thumbnail && !h.stop_flag->load()) {
      report(h.progress, taken->media_id, filename, VideoThumbnailPhase::Failed);
    }
    {
      auto guard = h.queue->state.lock();
      if (!guard) throw PoisonedLockError();
      --(*guard)->active;
    }
    // The lowered `active` may let a waiting worker pass the limit check.
    h.queue->notify();

    ThumbnailResult result{taken->media_id, taken->job.path, taken->job.stamp, taken->job.is_video,
                           std::move(output)};
    if (!h.results.send(std::move(result))) return;  // the writer is gone
  }
}

}  // namespace torvel
