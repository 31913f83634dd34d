// The library worker's start and stop.
#include "app/library_worker/worker_startup.h"

#include <system_error>

#include "app/library_worker/scan_requests.h"
#include "app/library_worker/scan_services.h"
#include "app/library_worker/watch_services.h"
#include "app/options/option_commands.h"
#include "app/options/options_service.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/watch/watch_chain.h"

namespace torvel {
namespace {

struct JournalledRoots {
  std::set<std::string> kept_keys;
  std::vector<std::filesystem::path> queued;  // the real root paths of the kept keys that exist
};

// The journal's keys as the start found them, reduced to the roots that are still once roots. The
// keys are compared with the roots by root_key; the scans are queued by the root's own path.
Result<JournalledRoots, std::string> journalled_once_roots(const OnceScanJournal& journal,
                                                           const std::set<std::string>& keys,
                                                           const std::vector<RootSetting>& roots) {
  JournalledRoots out;
  for (const std::string& key : keys) {
    const RootSetting* root = nullptr;
    for (const RootSetting& r : roots) {
      if (r.policy == RootPolicy::Once && root_key(r.path) == key) root = &r;
    }
    if (root == nullptr) continue;
    out.kept_keys.insert(key);
    std::error_code ec;
    if (std::filesystem::is_directory(root->path, ec)) out.queued.push_back(root->path);
  }
  if (out.kept_keys != keys) {
    if (auto s = write_once_scan_journal(journal.path, out.kept_keys); !s) return Err(std::move(s.error()));
  }
  return out;
}

void install_routes(AppState& state) {
  std::weak_ptr<LibraryWorkerService> weak = state.library_worker;
  state.thumbnails->post_clear_thumbnail_cache = [weak](Sender<ClearCacheReply> reply) -> Status<std::string> {
    auto service = weak.lock();
    if (!service) return Err(std::string(kClosedChannelText));
    return send_worker_request(*service, worker_request::ClearThumbnailCache{std::move(reply)});
  };
  state.thumbnails->post_clear_folder_thumbnails = [weak](std::int64_t folder_id,
                                                          Sender<ClearFolderReply> reply) -> Status<std::string> {
    auto service = weak.lock();
    if (!service) return Err(std::string(kClosedChannelText));
    return send_worker_request(*service, worker_request::ClearFolderThumbnails{std::move(reply), folder_id});
  };
  std::shared_ptr<ShutdownState> shutdown = state.shutdown;
  const LibraryPaths paths = state.library.paths;
  state.options->queue_format_rescans = [weak, shutdown, paths](const std::optional<std::string>& exclude) {
    auto service = weak.lock();
    if (!service) return;
    auto roots = load_roots(paths);
    if (!roots) return;
    auto sender = service->sender.lock();
    if (!sender || !**sender) return;
    for (const RootSetting& root : rescan_targets(*roots, exclude)) {
      (void)enqueue_root_scan(shutdown->accepting_scan_requests, *service, ***sender, root.path, root.policy);
    }
  };
}

// Takes the thread out of its slot and joins it; `panicked` when its body failed.
Status<std::string> join_slot(Mutex<std::optional<NamedThread>>& slot, const char* panicked) {
  std::optional<NamedThread> thread;
  if (auto held = slot.lock()) thread = std::move(**held);
  if (thread && !thread->join()) return Err(std::string(panicked));
  return {};
}

}  // namespace

Status<std::string> start_library_worker(AppState& state, LibraryWorkerOptions options) {
  if (!state.thumbnails) {
    state.thumbnails = std::make_shared<ThumbnailService>();
    state.thumbnails->import_gate = state.import_gate;
    state.thumbnails->import_running = state.import_running;
    state.thumbnails->shutdown = state.shutdown;
    state.thumbnails->shell = state.shell;
  }
  auto service = std::make_shared<LibraryWorkerService>();
  service->journal->path = once_scan_journal_path(state.library.dir);

  // The journal is read before the roots, whose failure then fails the start too: with no roots
  // to compare with, every pending key would be dropped from the journal.
  auto keys = read_once_scan_journal(service->journal->path);
  if (!keys) return Err(std::move(keys.error()));
  auto roots = load_roots(state.library.paths);
  if (!roots) return Err(std::move(roots.error()));
  auto journalled = journalled_once_roots(*service->journal, *keys, *roots);
  if (!journalled) return Err(std::move(journalled.error()));
  **service->journal->pending.lock() = journalled->kept_keys;

  // The channel comes first: the watch chain's rescans send on a sending end of their own.
  auto [sender, receiver] = make_channel<LibraryWorkerRequest>();
  WatchServices watch = make_watch_services(state.shell, sender);
  auto chain = WatchChain::open(std::move(watch.on_failure), std::move(options.watch_hooks));
  if (!chain) return Err(std::move(chain.error()));

  LibraryWorkerContext context{
      .app = state.shell,
      .requests = std::move(receiver),
      .update_watch_targets = chain->take_refresh(),
      .paths = state.library.paths,
      .gate = state.import_gate,
      .import_running = state.import_running,
      .fast_index = service->fast_index,
      .extensions = state.options->enabled_formats,
      .thumbnails = state.thumbnails,
      .detect_duplicates = state.options->detect_duplicates,
      .scan_request_lock = service->scan_request_lock,
      .journal = service->journal,
      .pending_once_scans = service->pending_once_scans,
      .clock = options.clock,
      .scan_services = make_scan_services(std::move(options.scan_services)),
      .env = {},
      .connections = {},
      .faces = state.faces,
      .receive = {},
  };
  **service->thread.lock() =
      spawn_named("scanner", [context = std::make_shared<LibraryWorkerContext>(std::move(context))]() mutable {
        library_worker_loop(std::move(*context));
      });

  // The start-up scans go straight to the channel: nothing else can send yet.
  for (const RootSetting& root : *roots) {
    if (root.policy == RootPolicy::Always)
      (void)sender.send(worker_request::ScanRoot{root.path, RootPolicy::Always});
  }
  for (const std::filesystem::path& root : journalled->queued) {
    (**service->pending_once_scans->lock()).insert(root_key(root.string()));
    (void)sender.send(worker_request::ScanRoot{root, RootPolicy::Once});
  }
  (void)sender.send(worker_request::LibraryChanged{});
  **service->sender.lock() = std::move(sender);
  chain->start_batcher(std::move(watch.rescan), *options.clock);
  **service->watch_chain.lock() = std::move(*chain);
  state.library_worker = service;
  install_routes(state);
  return {};
}

Status<std::string> stop_library_worker(AppState& state) {
  const std::shared_ptr<LibraryWorkerService> service = state.library_worker;
  if (!service) return {};
  {
    auto request_lock = service->scan_request_lock->lock();
    state.shutdown->accepting_scan_requests.store(false);
  }
  state.import_gate->shut_down();
  (void)send_worker_request(*service, worker_request::Stop{});
  Status<std::string> worker = join_slot(service->thread, "scanner thread panicked");
  // The worker's end stopped the watcher and so closed the batcher's channel; stopping the chain
  // only makes sure of it should the worker have ended some other way.
  std::optional<WatchChain> chain;
  if (auto held = service->watch_chain.lock()) chain = std::move(**held);
  Status<std::string> batcher = chain ? chain->stop() : Status<std::string>{};
  return worker ? batcher : worker;
}

}  // namespace torvel
