// The one place the watch chain's services are filled for the library worker: where a folder the
// watcher cannot watch is reported, and where each batch of changed folders goes.
#pragma once

#include "app/library_worker/library_worker.h"
#include "indexer/watch/watch_chain.h"
#include "library/core/channel.h"
#include "platform/shell/shell.h"

namespace torvel {

// on_failure: `scan-failure` of kind "watch" through `app` (which outlives the watcher, stopped
// when the worker thread ends). rescan: each batch as ChangedPaths on `to_worker`, a sending end of
// the worker's channel that the rescan sink holds until the batcher thread ends (after the worker),
// so the batcher never waits for the sender lock; once the worker is gone the batch is dropped and
// the batcher waits for its channel to close.
WatchServices make_watch_services(Shell* app, Sender<LibraryWorkerRequest> to_worker);

}  // namespace torvel
