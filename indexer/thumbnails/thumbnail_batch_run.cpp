// make_missing_thumbnails: the builder's whole life in one call, in the set-up step's order (size,
// queue, connections, threads), ending with the orderly shutdown once nothing waits or runs.
#include "indexer/thumbnails/thumbnail_batch_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "indexer/thumbnails/thumbnail_builder.h"
#include "indexer/thumbnails/thumbnail_fill.h"
#include "indexer/thumbnails/thumbnail_pool.h"
#include "library/db/open.h"

namespace torvel {

// Runs a whole thumbnail build from start to finish on the calling thread's behalf and turns its
// counts into a small JSON object. The queue is filled first, then the worker and writer threads
// start, and the caller sleeps until they have emptied it. Stored thumbnails are counted by
// listening in on the writer's events, which still reach the caller's own sink. The threads are
// joined before the totals are worked out.
std::string thumbnail_run_summary_json(const ThumbnailRunSummary& s) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", s.seconds);
  return "{\"made\":" + std::to_string(s.made) + ",\"failed\":" + std::to_string(s.failed) +
         ",\"skipped\":" + std::to_string(s.skipped) + ",\"seconds\":" + seconds + "}";
}

Result<ThumbnailRunSummary, std::string> make_missing_thumbnails(const LibraryPaths& paths,
                                                                 const ThumbnailEventSink& events,
                                                                 VideoServices video,
                                                                 const ThumbnailFailureSink& failures) {
  auto library = open_library_db(paths.library_db);
  if (!library) return Err(library.error().text());
  auto thumbs = open_thumbs_db(paths.thumbs_db);
  if (!thumbs) return Err(thumbs.error().text());
  const ThumbnailPoolSizing sizing = size_thumbnail_pool(thumb_worker_override(), read_system_figures());
  auto builder = make_thumbnail_builder(paths, sizing.pool_size, sizing.worker_limit, std::move(video));
  ThumbnailRunSummary summary;
  // Queueing comes before the clock starts, so seconds leaves it out. An error here returns with
  // no threads started, and the builder's destructor finds nothing to join.
  auto queued = enqueue_missing_thumbnails(*builder, std::nullopt, &summary.skipped);
  if (!queued) return Err(queued.error());
  summary.queued = *queued;

  std::mutex made_mutex;
  std::uint64_t made = 0;
  ThumbnailEventSink sink = [&](const std::string& name, const std::string& json) {
    if (name == "thumbs-ready") {
      // One comma between ids, one before "relayout".
      const auto ids = static_cast<std::uint64_t>(std::count(json.begin(), json.end(), ','));
      std::lock_guard<std::mutex> lock(made_mutex);
      made += ids;
    }
    if (events) events(name, json);
  };
  const auto start = std::chrono::steady_clock::now();
  start_thumbnail_threads(
      *builder,
      ThumbnailThreadsConfig{std::move(*library), std::move(*thumbs), ThumbnailServices{{}, sink, failures}, {}});
  {
    // An empty job list alone is not enough: a job already taken counts in in_flight until its
    // result is settled.
    auto guard = builder->queue->state.lock_ignoring_poison();
    while (!guard->jobs.empty() || guard->in_flight != 0) builder->queue->wake.wait(guard.native());
  }
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (auto down = shutdown_thumbnail_builder(*builder); !down) return Err(down.error());
  // The writer has been joined by now, so the count is final and is read without its mutex.
  summary.made = made;
  // 10 queued and 8 made gives 2 failed. The min keeps the unsigned subtraction from wrapping
  // should made exceed queued.
  summary.failed = summary.queued - std::min(summary.queued, made);
  return summary;
}

}  // namespace torvel
