// The library worker: the one background thread that does all scanning of the running program
// (root scans, rescans of changed folders, updates of the watched folders) and the two thumbnail
// cache rebuilds that must not overlap a scan. Everything else asks for such work by sending one
// LibraryWorkerRequest into its unbounded channel; the worker takes requests one at a time in
// arrival order and reports through events and lines on the standard streams.
//
// LibraryWorkerService is the worker's handle in AppState: the sending end behind the sender lock,
// the scan-request lock, the pending once-scan set, the one-time scan journal and the join slot.
// Lock order: sender lock, scan-request lock, pending once-scan set, journal.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/faces/face_state.h"
#include "app/fast_index/fast_index_state.h"
#include "app/thumbnails/thumbnail_service.h"
#include "indexer/roots/once_scan_journal.h"
#include "indexer/scan_pipeline/run_scan.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/watch/watch_chain.h"
#include "library/catalog/root_setting.h"
#include "library/core/channel.h"
#include "library/core/clock.h"
#include "library/core/mutex.h"
#include "library/core/thread.h"
#include "library/db/library_paths.h"
#include "platform/shell/shell.h"

namespace torvel {

namespace worker_request {
struct ScanRoot {
  std::filesystem::path root;  // as the sender gave it; the scan normalises it
  RootPolicy policy = RootPolicy::Always;
};
// The folders to rescan, from the changed-path batcher: ordered, unique, none below another.
struct ChangedPaths {
  std::vector<std::filesystem::path> paths;
};
struct RefreshWatchTargets {};
struct LibraryChanged {};
struct ClearThumbnailCache {
  Sender<ClearCacheReply> reply;
};
struct ClearFolderThumbnails {
  Sender<ClearFolderReply> reply;
  std::int64_t folder_id = 0;
};
struct Stop {};
}  // namespace worker_request

// The variants in their fixed order. A reply sender dropped with an unhandled request wakes its
// waiter with the closed-reply error.
using LibraryWorkerRequest =
    std::variant<worker_request::ScanRoot, worker_request::ChangedPaths, worker_request::RefreshWatchTargets,
                 worker_request::LibraryChanged, worker_request::ClearThumbnailCache,
                 worker_request::ClearFolderThumbnails, worker_request::Stop>;

// The byte a scan request carries for a policy: once 0, always 1, excluded 2.
std::uint8_t scan_request_policy_byte(RootPolicy policy);

// Replaces the watched folders with `roots` (the always roots, in list order): the watch chain's
// refresh. An empty list removes every watch. The error is the text with its causes.
using UpdateWatchTargets = WatchRefresh;

// The worker's handle in AppState.
struct LibraryWorkerService {
  // The sender lock. Commands hold it for all the requests of one change; empty until started.
  Mutex<std::optional<Sender<LibraryWorkerRequest>>> sender;
  std::shared_ptr<Mutex<bool>> scan_request_lock = std::make_shared<Mutex<bool>>();
  std::shared_ptr<Mutex<std::set<std::string>>> pending_once_scans =
      std::make_shared<Mutex<std::set<std::string>>>();
  std::shared_ptr<OnceScanJournal> journal = std::make_shared<OnceScanJournal>();
  std::shared_ptr<FastIndexState> fast_index = std::make_shared<FastIndexState>();
  // The worker thread ("scanner"), joined by stop_library_worker.
  Mutex<std::optional<NamedThread>> thread;
  // The watch chain, whose batcher ("path-batcher") hands the worker its rescans. The batcher ends
  // when the worker's end drops the watcher (which closes its channel) or the chain is stopped;
  // stop_library_worker stops it after the worker.
  Mutex<std::optional<WatchChain>> watch_chain;
};

// One wait of the worker for its next request: until `deadline` when one is given (Timeout when
// nothing came by then), otherwise until a request comes or every sender is gone (Disconnected).
using WorkerReceive =
    std::function<Result<LibraryWorkerRequest, RecvError>(std::optional<Clock::Instant> deadline)>;

// What the worker thread owns; start_library_worker builds it from the state.
struct LibraryWorkerContext {
  Shell* app = nullptr;
  Receiver<LibraryWorkerRequest> requests;
  // Owns the folder watcher: dropping the context at the loop's end stops it. Empty: nothing is
  // watched.
  UpdateWatchTargets update_watch_targets;
  LibraryPaths paths;
  std::shared_ptr<ImportPauseGate> gate;
  std::shared_ptr<std::atomic<bool>> import_running;
  std::shared_ptr<FastIndexState> fast_index;
  std::shared_ptr<Mutex<std::vector<std::string>>> extensions;
  std::shared_ptr<ThumbnailService> thumbnails;  // never null; its builder may be
  std::shared_ptr<std::atomic<bool>> detect_duplicates;
  std::shared_ptr<Mutex<bool>> scan_request_lock;
  std::shared_ptr<OnceScanJournal> journal;
  std::shared_ptr<Mutex<std::set<std::string>>> pending_once_scans;
  // The 200 ms throttle of the added-file notice and the back-off of refused rescans.
  Clock* clock = &system_clock();
  ScanServices scan_services;  // what the scans take from outside (tests inject)
  EnvLookup env;               // default: the process environment
  // The scans' connections, opened by the first scan and lent to every scan until the loop ends
  // (ConnectionLoan); empty until then, or while they cannot be opened.
  HeldConnections connections;
  // The face worker, asked for a run after each request; null: no face runs.
  std::shared_ptr<FaceState> faces;
  // Empty: waits on `requests`, a deadline measured on `clock`. Tests script it on a fake clock.
  WorkerReceive receive;
};

// The thread body: takes requests until every sender is gone, a Stop arrives, or the gate's stop
// flag is found set after a receive (that request is dropped unhandled). Between requests it runs
// the retries of the rescans a busy database refused (rescan_retries.h) as they fall due, each
// like a ChangedPaths request of its own; they end with the loop. Runs on the worker thread.
void library_worker_loop(LibraryWorkerContext context);

// Sends one request under the sender lock. Errors: kPoisonedLockText, kClosedChannelText.
Status<std::string> send_worker_request(LibraryWorkerService& service, LibraryWorkerRequest request);

// The sink the changed-path batcher hands each batch to: sends ChangedPaths (an empty list too)
// on a sending end of its own, copied from the service now, so the batcher never waits for the
// sender lock. Fails only when the worker is gone or was not started (kClosedChannelText).
using ChangedPathsSink = std::function<Status<std::string>(std::vector<std::filesystem::path> folders)>;
ChangedPathsSink changed_paths_sink(LibraryWorkerService& service);
// The same on `own`, a sending end of the worker's channel (none: every batch fails).
ChangedPathsSink changed_paths_sink(std::optional<Sender<LibraryWorkerRequest>> own);

}  // namespace torvel
