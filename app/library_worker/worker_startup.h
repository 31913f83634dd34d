// Starting and stopping the library worker of a running application: the one-time journal read
// back, the worker thread started, the start-up scans queued, and the thumbnail cache commands and
// the format rescans routed through the worker.
#pragma once

#include <string>

#include "app/app_state.h"
#include "app/library_worker/library_worker.h"
#include "indexer/watch/watch_chain.h"

namespace torvel {

struct LibraryWorkerOptions {
  // The added-file notice's 200 ms throttle and the changed-path batcher's quiet period.
  Clock* clock = &system_clock();
  ScanServices scan_services;  // what tests inject; make_scan_services fills the empty sidecar stores
  InotifyHooks watch_hooks;    // tests make inotify_add_watch fail
};

// On the main thread before the state is published, after start_thumbnail_service (a state without
// a thumbnail service gets one without a builder). In this order: reads once-scans.json (a missing
// file is empty; any other read error, malformed content or another version fails the start with
// its text), loads the roots (a failure fails the start with load_roots' text, the journal left as
// it is), keeps only the keys of roots that are still once roots (rewriting the file when any
// were dropped; a failed write fails the start), opens the watch chain (failing the start when
// inotify cannot be had), starts the worker thread with the chain's refresh, queues a scan of every
// always root, then a once scan of every kept root whose folder exists (its real path, not its
// key), then LibraryChanged, and starts the chain's batcher, whose batches come as ChangedPaths. Nothing is watched until the first scan of
// an always root succeeds. A folder the watcher meets later and cannot watch (the system's watch
// limit) is reported as `scan-failure` of kind "watch"; watching goes on. Installs the worker's
// routes in the thumbnail and options services.
Status<std::string> start_library_worker(AppState& state, LibraryWorkerOptions options = {});

// The worker's part of the shutdown: stops accepting scan requests (under the scan-request lock),
// shuts the import gate, sends Stop, joins the thread ("scanner thread panicked" when it failed;
// its end stops the folder watcher), then stops the watch chain, joining its batcher
// ("path-batcher panicked"). Does nothing for a state whose worker never started. Runs before
// stop_thumbnail_service, since the worker uses the thumbnail builder until it ends.
Status<std::string> stop_library_worker(AppState& state);

}  // namespace torvel
