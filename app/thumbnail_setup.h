// Starting and stopping the thumbnail service of a running application: the set-up step's
// thumbnail part (pool sizing, the video hooks, the workers and the writer, the worker limit
// shared with the resource monitor, the monitor itself, the ffmpeg lookup) and, at the end, the
// orderly stop of the same pieces together with the ffmpeg children.
#pragma once

#include "app/app_state.h"
#include "library/core/result.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

// Fills state.thumbnails, state.thumbnail_pool_size, state.memory_worker_limit and
// state.resource_monitor_thread, in this order: size the pool (LUMORA_PERF_THUMB_WORKERS or the
// machine's figures), open library.db and thumbs.db read-write for the writer, install the video
// hooks, start the workers and the writer (events and video progress go through `app`, which may be
// null), record the initial worker limit, start the resource monitor unless the override is valid,
// and run the once-only ffmpeg lookup, writing "[thumbs] ffmpeg not found: HEIC and video thumbnails
// are skipped" to standard error when it finds none. Fails with the database error's text, before
// any thread is started. Call once, on the main thread, before the state is published.
Status<std::string> setup_thumbnails(AppState& state, const LibraryPaths& paths, Shell* app);

// The thumbnail half of the orderly shutdown: stop the builder, refuse further ffmpeg runs, stop
// and join the resource monitor, join the workers and the writer (their last writes land), and wait
// until no ffmpeg child is left. Every step runs whatever the earlier ones gave; the failures
// ("resource monitor thread panicked", the builder's shutdown text) are answered joined by "; ".
// Does nothing for a state whose thumbnail service never started.
Status<std::string> stop_thumbnails(AppState& state);

}  // namespace torvel
