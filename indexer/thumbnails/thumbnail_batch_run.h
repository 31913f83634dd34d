// One run of the builder over a whole library, for tools and checks: size the pool as the set-up
// step does, queue everything that lacks a current thumbnail, run the workers and the writer until
// the queue is idle, and shut down. The application keeps its builder running instead.
#pragma once

#include <cstdint>

#include "indexer/thumbnails/video_services.h"
#include "indexer/thumbnails/video_progress.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"

namespace torvel {

struct ThumbnailRunSummary {
  std::uint64_t queued = 0;
  std::uint64_t made = 0;     // stored thumbnails (ids of every thumbs-ready event)
  std::uint64_t failed = 0;   // queued jobs that stored nothing
  std::uint64_t skipped = 0;  // lacking a current thumbnail, but not queued (enqueue_missing_thumbnails)
  double seconds = 0;         // from the start of the threads to the idle queue
};

// {"made":N,"failed":M,"skipped":K,"seconds":S}
std::string thumbnail_run_summary_json(const ThumbnailRunSummary& summary);

// Runs a builder with the video road `video` on `paths` until idle, passing every event to
// `events` and every queued job that stored nothing, with its reason, to `failures` (both on the
// writer thread; either may be empty). Fails with a database error's text (opening, queueing) or
// the shutdown's text.
Result<ThumbnailRunSummary, std::string> make_missing_thumbnails(const LibraryPaths& paths,
                                                                 const ThumbnailEventSink& events,
                                                                 VideoServices video,
                                                                 const ThumbnailFailureSink& failures = {});

}  // namespace torvel
