// The library worker's receive loop and its small requests. The two scan branches live in
// root_scans.cpp.
#include "app/library_worker/library_worker.h"

#include <iostream>

#include "app/library_worker/root_scans.h"
#include "app/thumbnails/thumbnail_service.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/thumbnails/thumbnail_fill.h"
#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

void emit(Shell* app, const char* name, std::string json) {
  if (app != nullptr) (void)app->emit(name, std::move(json));
}

bool stopping(const LibraryWorkerContext& context) { return context.gate->stop.load(); }

Result<LibraryWorkerRequest, RecvError> receive(LibraryWorkerContext& context,
                                                std::optional<Clock::Instant> deadline) {
  if (context.receive) return context.receive(deadline);
  if (!deadline) return context.requests.recv();
  const Clock::Instant now = context.clock->now();
  return context.requests.recv_for(*deadline > now ? *deadline - now : Clock::Instant::duration::zero());
}

void refresh_watch_targets(LibraryWorkerContext& context) {
  const std::vector<std::string> roots = always_root_paths(context.paths);
  auto updated = update_watch_targets(context, roots);
  if (!updated) report_watch_failure(context.app, watch_refresh_failure(current_locale(), roots, updated.error()));
}

void clear_folder_thumbnails(LibraryWorkerContext& context, worker_request::ClearFolderThumbnails& request) {
  if (!context.thumbnails || !context.thumbnails->builder) {
    (void)request.reply.send(
        ClearFolderReply(Err(translate_message(current_locale(), "indexer.thumbnail_builder_stopped"))));
    return;
  }
  handle_clear_folder_thumbnails(*context.thumbnails->builder, context.app, request.folder_id,
                                 std::move(request.reply));
}

void clear_thumbnail_cache(LibraryWorkerContext& context, worker_request::ClearThumbnailCache& request) {
  if (!context.thumbnails || !context.thumbnails->builder) {
    emit(context.app, "thumbnail-cache-cleared", "true");
    (void)request.reply.send(
        ClearCacheReply(Err(translate_message(current_locale(), "indexer.thumbnail_builder_stopped"))));
    return;
  }
  handle_clear_thumbnail_cache(*context.thumbnails->builder, context.app, std::move(request.reply));
}

// What runs after most requests: queue whatever still lacks a thumbnail, then ask the face worker
// for a run (which waits for the thumbnails before each photo).
void follow_ups(LibraryWorkerContext& context) {
  if (stopping(context)) return;
  if (context.thumbnails && context.thumbnails->builder) {
    if (auto queued = enqueue_missing_thumbnails(*context.thumbnails->builder, std::nullopt); !queued) {
      std::cerr << "[thumbs] " << queued.error() << '\n';
    }
  }
  request_face_follow_up(context.faces);
}

// A batch of rescans, whose refusals by a busy database wait in `retries` for another try.
void rescan(LibraryWorkerContext& context, const std::vector<std::filesystem::path>& folders,
            RescanRetries& retries) {
  for (const auto& [folder, outcome] : run_rescans(context, folders)) {
    retries.note(folder, outcome, context.clock->now());
  }
}

// Handles one request; false when no follow-ups are due after it.
bool handle(LibraryWorkerContext& context, LibraryWorkerRequest& request, RescanRetries& retries) {
  using namespace worker_request;
  if (auto* scan = std::get_if<ScanRoot>(&request)) {
    if (scan->policy == RootPolicy::Excluded) return false;
    run_root_scan(context, scan->root, scan->policy);
  } else if (auto* changed = std::get_if<ChangedPaths>(&request)) {
    rescan(context, changed->paths, retries);
  } else if (std::holds_alternative<RefreshWatchTargets>(request)) {
    refresh_watch_targets(context);
  } else if (std::holds_alternative<LibraryChanged>(request)) {
    emit(context.app, "library-changed", "true");
  } else if (auto* clear = std::get_if<ClearThumbnailCache>(&request)) {
    clear_thumbnail_cache(context, *clear);
  } else if (auto* folder = std::get_if<ClearFolderThumbnails>(&request)) {
    clear_folder_thumbnails(context, *folder);
    return false;
  }
  return true;
}

}  // namespace

std::uint8_t scan_request_policy_byte(RootPolicy policy) {
  switch (policy) {
    case RootPolicy::Once: return 0;
    case RootPolicy::Always: return 1;
    case RootPolicy::Excluded: return 2;
  }
  return 1;
}

void library_worker_loop(LibraryWorkerContext context) {
  RescanRetries retries;
  for (;;) {
    auto request = receive(context, retries.next_due());
    if (!request && request.error() == RecvError::Timeout) {
      if (stopping(context)) return;
      // A wait that ended early (or a clock that stood still) finds nothing due and waits again.
      const std::vector<std::filesystem::path> due = retries.take_due(context.clock->now());
      if (due.empty()) continue;
      rescan(context, due, retries);
      follow_ups(context);
      continue;
    }
    if (!request || std::holds_alternative<worker_request::Stop>(*request)) return;
    // Once the shutdown set the stop flag, whatever arrives is dropped with its reply channel,
    // which wakes a waiting command with the closed-reply error.
    if (stopping(context)) return;
    if (handle(context, *request, retries)) follow_ups(context);
  }
}

Status<std::string> send_worker_request(LibraryWorkerService& service, LibraryWorkerRequest request) {
  auto sender = service.sender.lock();
  if (!sender) return Err(std::string(kPoisonedLockText));
  if (!**sender) return Err(std::string(kClosedChannelText));
  if (auto sent = (**sender)->send(std::move(request)); !sent) return Err(std::string(kClosedChannelText));
  return {};
}

ChangedPathsSink changed_paths_sink(LibraryWorkerService& service) {
  std::optional<Sender<LibraryWorkerRequest>> own;
  if (auto slot = service.sender.lock(); slot && **slot) own = ***slot;
  return changed_paths_sink(std::move(own));
}

ChangedPathsSink changed_paths_sink(std::optional<Sender<LibraryWorkerRequest>> own) {
  return [own = std::make_shared<std::optional<Sender<LibraryWorkerRequest>>>(std::move(own))](
             std::vector<std::filesystem::path> folders) -> Status<std::string> {
    if (!*own || !(*own)->send(worker_request::ChangedPaths{std::move(folders)})) {
      return Err(std::string(kClosedChannelText));
    }
    return {};
  };
}

}  // namespace torvel
