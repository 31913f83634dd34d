// The worker's loop and queueing on a context of the test's own: dropped requests wake their
// waiters, rescans touch only folders under always roots, a rescan a busy database refused is
// tried again on the fake clock (also when the sidecar import is the step it was refused at), an
// unchanged folder with a copy is rescanned in silence, and enqueue_root_scan keeps the journal,
// the pending set and the queue consistent.
#include <deque>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/library_worker/library_worker.h"
#include "app/library_worker/root_scans.h"
#include "app/library_worker/scan_requests.h"
#include "app/library_worker/tests/worker_fixture.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/sidecar/sidecar_store.h"
#include "library/db/open.h"

namespace torvel {
namespace {

using testing::TempLibrary;
namespace fs = std::filesystem;

struct Worker {
  explicit Worker(const fs::path& lib) {
    auto [tx, rx] = make_channel<LibraryWorkerRequest>();
    sender.emplace(std::move(tx));
    service.journal->path = once_scan_journal_path(lib);
    thumbnails->import_gate = gate;
    thumbnails->import_running = std::make_shared<std::atomic<bool>>(false);
    thumbnails->shell = &shell;
    context.emplace(LibraryWorkerContext{
        .app = &shell,
        .requests = std::move(rx),
        .update_watch_targets = [this](const std::vector<std::string>& roots) -> Status<std::string> {
          watched.push_back(roots);
          return {};
        },
        .paths = library_paths(lib),
        .gate = gate,
        .import_running = thumbnails->import_running,
        .fast_index = service.fast_index,
        .extensions = std::make_shared<Mutex<std::vector<std::string>>>(std::vector<std::string>{"jpg"}),
        .thumbnails = thumbnails,
        .detect_duplicates = std::make_shared<std::atomic<bool>>(false),
        .scan_request_lock = service.scan_request_lock,
        .journal = service.journal,
        .pending_once_scans = service.pending_once_scans,
        // A clock that stands still: a scan slower than the notice interval would otherwise send a
        // "file added" notice part-way as well as its last one.
        .clock = &clock,
        .scan_services = {},
        .env = {},
        .connections = {},
        .faces = {},
        .receive = {},
    });
  }
  // Sends everything first, then runs the loop on this thread until the channel is drained.
  void run(std::vector<LibraryWorkerRequest> requests) {
    for (auto& r : requests) ASSERT_TRUE(sender->send(std::move(r)));
    sender.reset();
    library_worker_loop(std::move(*context));
  }
  // Runs the loop on the fake clock over a queue of the test's own, which starts with `requests`:
  // queued requests come first; a wait with a deadline then calls `on_wait` with its number (it may
  // queue more) and, with nothing queued, ends at its deadline; a wait without one ends the loop.
  void run_scripted(std::vector<LibraryWorkerRequest> requests, std::function<void(int)> on_wait = {}) {
    for (auto& r : requests) queue.push_back(std::move(r));
    context->receive =
        [this, on_wait](std::optional<Clock::Instant> deadline) -> Result<LibraryWorkerRequest, RecvError> {
      if (queue.empty() && deadline) {
        if (on_wait) on_wait(waits);
        ++waits;
        if (queue.empty()) {
          if (*deadline > clock.now()) clock.advance(*deadline - clock.now());
          return Err(RecvError::Timeout);
        }
      }
      if (queue.empty()) return Err(RecvError::Disconnected);
      LibraryWorkerRequest next = std::move(queue.front());
      queue.pop_front();
      return next;
    };
    library_worker_loop(std::move(*context));
  }
  // The scans' start times on the fake clock, from now on.
  void time_scans() {
    const Clock::Instant start = clock.now();
    context->scan_services.at_step = [this, start](ScanStep step) {
      if (step == ScanStep::LockTaken)
        scan_times.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start));
    };
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : shell.events()) out.push_back(e.name);
    return out;
  }

  FakeClock clock;
  HeadlessShell shell;
  std::shared_ptr<ImportPauseGate> gate = std::make_shared<ImportPauseGate>();
  std::shared_ptr<ThumbnailService> thumbnails = std::make_shared<ThumbnailService>();
  LibraryWorkerService service;
  std::optional<Sender<LibraryWorkerRequest>> sender;
  std::optional<LibraryWorkerContext> context;
  std::vector<std::vector<std::string>> watched;
  std::deque<LibraryWorkerRequest> queue;
  int waits = 0;
  std::vector<std::chrono::seconds> scan_times;
};

using WorkerLoop = TempLibrary;

TEST_F(WorkerLoop, RequestDroppedAfterTheStopFlagWakesItsWaiter) {
  Worker worker(lib());
  auto [cache_tx, cache_rx] = make_channel<ClearCacheReply>();
  auto [folder_tx, folder_rx] = make_channel<ClearFolderReply>();
  worker.gate->shut_down();
  worker.run({worker_request::ClearThumbnailCache{std::move(cache_tx)},
              worker_request::ClearFolderThumbnails{std::move(folder_tx), 3}});
  EXPECT_EQ(cache_rx.recv().error(), RecvError::Disconnected);
  EXPECT_EQ(folder_rx.recv().error(), RecvError::Disconnected);
  EXPECT_TRUE(worker.shell.events().empty());
}

TEST_F(WorkerLoop, StopEndsTheLoopAfterTheRequestsBeforeIt) {
  Worker worker(lib());
  worker.run({worker_request::LibraryChanged{}, worker_request::Stop{}, worker_request::LibraryChanged{}});
  EXPECT_EQ(worker.names(), std::vector<std::string>{"library-changed"});
}

TEST_F(WorkerLoop, RescansOnlyFoldersWhoseMostSpecificRootIsAlways) {
  const LibraryPaths paths = library_paths(lib());
  ASSERT_TRUE(save_roots(paths, {{photos().string(), RootPolicy::Always},
                                 {(photos() / "sub").string(), RootPolicy::Excluded},
                                 {(dir_ / "once").string(), RootPolicy::Once}}));
  Worker worker(lib());
  worker.run({worker_request::ChangedPaths{{photos() / "sub", dir_ / "once", dir_ / "elsewhere"}},
              worker_request::ChangedPaths{}});
  // Nothing qualifies: no scan event, only the pause status of each batch.
  EXPECT_EQ(worker.names(), (std::vector<std::string>{"worker-pause-status", "worker-pause-status"}));

  Worker again(lib());
  again.run({worker_request::ChangedPaths{{photos()}}});
  const auto names = again.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "scan-file-added"), 1);
  EXPECT_EQ(names.back(), "worker-pause-status");
  EXPECT_EQ(std::count(names.begin(), names.end(), "fast-index-changed"), 0);
  EXPECT_FALSE(again.thumbnails->import_running->load());
}

// A library whose always root holds a catalogued photo that has just been rewritten, and a worker
// whose rescan of it finds thumbs.db held by another program: the worker's connections give up at
// once instead of after the busy time-out, so no try waits.
class BusyRescan : public TempLibrary {
 protected:
  void SetUp() override {
    TempLibrary::SetUp();
    before();
    paths = library_paths(lib());
    ASSERT_TRUE(save_roots(paths, {{photos().string(), RootPolicy::Always}}));
    Worker first(lib());
    first.run({worker_request::ScanRoot{photos(), RootPolicy::Always}});
    change();
    prepare();
  }
  // What the folder holds besides the photo when it is first catalogued.
  virtual void before() {}
  // What changed in the folder since it was catalogued.
  virtual void change() {
    std::ofstream(photos() / "a.jpg", std::ios::binary | std::ios::trunc) << "rewritten, longer than before";
  }
  // Whether the other program holds library.db rather than thumbs.db.
  virtual bool holds_library() const { return false; }
  void prepare() {
    worker.emplace(lib());
    HeldConnections& held = worker->context->connections;
    held.library = std::move(open_library_db(paths.library_db).value());
    held.thumbs = std::move(open_thumbs_db(paths.thumbs_db).value());
    ASSERT_TRUE(held.library.set_busy_timeout(0));
    ASSERT_TRUE(held.thumbs.set_busy_timeout(0));
    holder.emplace(std::move(holds_library() ? open_library_db(paths.library_db).value()
                                             : open_thumbs_db(paths.thumbs_db).value()));
    ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE;"));
    worker->time_scans();
  }
  std::int64_t catalogued(const std::string& column) {
    auto db = open_library_db_readonly(paths.library_db);
    auto q = db->prepare("SELECT " + column + " FROM media WHERE filename = 'a.jpg'");
    return q && *q->step() ? *q->column_int64(0) : -1;
  }
  std::size_t count(const std::string& name) {
    const auto all = worker->names();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
  }

  LibraryPaths paths;
  std::optional<Worker> worker;
  std::optional<Connection> holder;  // the other program's write transaction (thumbs.db, or
                                     // library.db when holds_library())
};

TEST_F(BusyRescan, RefusedRescanIsTriedAgainOnceTheDatabaseIsFreeWithoutHoldingUpOtherRequests) {
  worker->run_scripted({worker_request::ChangedPaths{{photos()}}}, [&](int wait) {
    // A request that comes while the retry waits is handled at once; the database is let go of
    // during the next wait.
    if (wait == 0) worker->queue.push_back(worker_request::LibraryChanged{});
    if (wait == 1) holder.reset();
  });
  EXPECT_EQ(worker->scan_times,
            (std::vector<std::chrono::seconds>{std::chrono::seconds(0), std::chrono::seconds(2)}));
  EXPECT_EQ(catalogued("size"), static_cast<std::int64_t>(fs::file_size(photos() / "a.jpg")));
  const auto events = worker->shell.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "scan-failure");
  EXPECT_NE(events.front().payload.find("The database is in use by another task."), std::string::npos);
  const auto names = worker->names();
  const auto changed = std::find(names.begin(), names.end(), "library-changed");
  const auto progress = std::find(names.begin(), names.end(), "scan-progress");
  ASSERT_NE(changed, names.end());
  EXPECT_LT(changed, progress);  // handled before the retry ran
  EXPECT_NE(progress, names.end());
}

// The same where only the folder's sidecar changed and the other program holds library.db: the
// sidecar import is the first step of the rescan to meet the busy database.
class BusySidecarRescan : public BusyRescan {
 protected:
  // Without the empty subfolder, whose row each scan makes and drops again before the import.
  void before() override {
    fs::remove(photos() / "sub");
    std::ofstream(sidecar()) << R"({"files":{"a.jpg":{"rating":2}}})";
  }
  // Rewritten in place, so that the folder itself does not change.
  void change() override {
    const auto written = fs::last_write_time(sidecar());
    std::ofstream(sidecar(), std::ios::trunc) << R"({"files":{"a.jpg":{"rating":4}}})";
    fs::last_write_time(sidecar(), written + std::chrono::seconds(10));
  }
  fs::path sidecar() const { return sidecar_path(photos().string()); }
  bool holds_library() const override { return true; }
};

TEST_F(BusySidecarRescan, RescanRefusedAtTheSidecarImportIsTriedAgainAndTakesTheSidecarIn) {
  worker->run_scripted({worker_request::ChangedPaths{{photos()}}}, [&](int) { holder.reset(); });
  EXPECT_EQ(worker->scan_times,
            (std::vector<std::chrono::seconds>{std::chrono::seconds(0), std::chrono::seconds(2)}));
  EXPECT_EQ(catalogued("rating"), 4);
  const auto events = worker->shell.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "scan-failure");
  EXPECT_NE(events.front().payload.find("The database is in use by another task."), std::string::npos);
  EXPECT_EQ(count("scan-failure"), 1u);
}

TEST_F(BusyRescan, RefusedRescanIsTriedAtMostEightTimesMoreWithAGrowingWait) {
  worker->run_scripted({worker_request::ChangedPaths{{photos()}}});
  std::vector<std::chrono::seconds> expected;
  for (long at : {0, 2, 6, 14, 30, 62, 122, 182, 242}) expected.push_back(std::chrono::seconds(at));
  EXPECT_EQ(worker->scan_times, expected);
  EXPECT_EQ(worker->waits, 8);  // one wait per retry, none in between: the loop never spins
  EXPECT_EQ(count("scan-failure"), 9u);
}

TEST_F(BusyRescan, RefusedRescanIsDroppedWhenItsRootGoesOrTheWorkerStops) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"root removed", [&] { ASSERT_TRUE(save_roots(paths, {})); }},
      {"root made a once root",
       [&] {
         ASSERT_TRUE(save_roots(paths, {{photos().string(), RootPolicy::Once}}));
       }},
      {"shutdown", [&] { worker->gate->shut_down(); }},
  };
  for (const auto& [what, meanwhile] : cases) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(save_roots(paths, {{photos().string(), RootPolicy::Always}}));
    if (!worker) prepare();
    worker->run_scripted({worker_request::ChangedPaths{{photos()}}}, [&](int) {
      meanwhile();
      holder.reset();
    });
    EXPECT_EQ(worker->scan_times.size(), 1u);
    EXPECT_EQ(count("scan-failure"), 1u);
    worker.reset();
  }
}

TEST(RescanRetriesTest, ASucceededRescanAboveARefusedFolderMakesItsRetryNeedless) {
  FakeClock clock;
  RescanRetries retries;
  retries.note("/p/sub", RescanOutcome::Refused, clock.now());
  retries.note("/q", RescanOutcome::Refused, clock.now());
  retries.note("/p", RescanOutcome::Succeeded, clock.now());
  clock.advance(kFirstRescanRetryDelay);
  EXPECT_EQ(retries.take_due(clock.now()), std::vector<fs::path>{"/q"});
  EXPECT_FALSE(retries.next_due());
}

TEST_F(WorkerLoop, RescanOfAnUnchangedFolderWithACopyReportsNothing) {
  ASSERT_TRUE(save_roots(library_paths(lib()), {{photos().string(), RootPolicy::Always}}));
  fs::copy_file(photos() / "a.jpg", photos() / "copy of a.jpg");
  Worker first(lib());
  first.context->detect_duplicates->store(true);
  first.run({worker_request::ScanRoot{photos(), RootPolicy::Always}});
  Worker again(lib());
  again.context->detect_duplicates->store(true);
  again.run({worker_request::ChangedPaths{{photos()}}});
  EXPECT_EQ(again.names(), std::vector<std::string>{"worker-pause-status"});
}

TEST_F(WorkerLoop, FailedRootScanReportsOneFailureAndKeepsTheJournalEntry) {
  Worker worker(lib());
  const std::string root = (dir_ / "missing").string();
  ASSERT_TRUE(update_once_scan_journal(*worker.service.journal, root, true));
  (*worker.service.pending_once_scans->lock())->insert(root_key(root));
  worker.run(
      {worker_request::ScanRoot{root, RootPolicy::Once}, worker_request::ScanRoot{root, RootPolicy::Excluded}});
  EXPECT_EQ(worker.names(), (std::vector<std::string>{"scan-progress", "fast-index-changed", "scan-failure",
                                                      "scan-progress", "worker-pause-status"}));
  EXPECT_TRUE((*worker.service.pending_once_scans->lock())->empty());
  EXPECT_EQ(**worker.service.journal->pending.lock(), std::set<std::string>{root});
  EXPECT_TRUE(worker.watched.empty());
}

TEST_F(WorkerLoop, AlwaysRootScanRefreshesTheWatchedRoots) {
  ASSERT_TRUE(
      save_roots(library_paths(lib()), {{photos().string(), RootPolicy::Always}, {"/o", RootPolicy::Once}}));
  Worker worker(lib());
  worker.run({worker_request::ScanRoot{photos(), RootPolicy::Always}, worker_request::RefreshWatchTargets{}});
  EXPECT_EQ(worker.watched, (std::vector<std::vector<std::string>>{{photos().string()}, {photos().string()}}));
}

TEST_F(WorkerLoop, EnqueueKeepsJournalPendingSetAndQueueConsistent) {
  Worker worker(lib());
  std::atomic<bool> accepting{true};
  const std::string root = photos().string();
  LibraryWorkerService& service = worker.service;
  auto pending = [&] { return **service.pending_once_scans->lock(); };

  ASSERT_TRUE(enqueue_root_scan(accepting, service, *worker.sender, root, RootPolicy::Once));
  ASSERT_TRUE(enqueue_root_scan(accepting, service, *worker.sender, root + "/", RootPolicy::Once));
  ASSERT_TRUE(enqueue_root_scan(accepting, service, *worker.sender, root, RootPolicy::Always));
  EXPECT_EQ(pending(), std::set<std::string>{root});
  EXPECT_EQ(read_once_scan_journal(service.journal->path).value(), std::set<std::string>{root});
  auto first = worker.context->requests.try_recv();
  auto second = worker.context->requests.try_recv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::get<worker_request::ScanRoot>(*first).policy, RootPolicy::Once);
  EXPECT_EQ(std::get<worker_request::ScanRoot>(*second).policy, RootPolicy::Always);
  EXPECT_FALSE(worker.context->requests.try_recv());

  accepting = false;
  EXPECT_EQ(enqueue_root_scan(accepting, service, *worker.sender, "/other", RootPolicy::Once).error(),
            "The app is preparing to close.");
  accepting = true;
  // The worker is gone: the key leaves the pending set, the journal keeps it.
  worker.context.reset();
  EXPECT_EQ(enqueue_root_scan(accepting, service, *worker.sender, "/other", RootPolicy::Once).error(),
            kClosedChannelText);
  EXPECT_EQ(pending(), std::set<std::string>{root});
  EXPECT_EQ(read_once_scan_journal(service.journal->path).value(), (std::set<std::string>{"/other", root}));
}

TEST_F(WorkerLoop, ChangedPathsSinkSendsOnItsOwnSenderUntilTheWorkerIsGone) {
  Worker worker(lib());
  EXPECT_EQ(changed_paths_sink(worker.service)({}).error(), kClosedChannelText);  // not started
  **worker.service.sender.lock() = *worker.sender;
  const ChangedPathsSink sink = changed_paths_sink(worker.service);
  ASSERT_TRUE(sink({photos()}));
  ASSERT_TRUE(sink({}));
  auto first = worker.context->requests.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<worker_request::ChangedPaths>(*first).paths, std::vector<fs::path>{photos()});
  EXPECT_TRUE(std::get<worker_request::ChangedPaths>(*worker.context->requests.try_recv()).paths.empty());
  worker.context.reset();
  EXPECT_EQ(sink({}).error(), kClosedChannelText);
}

TEST(ScanRequestByteTest, PolicyBytes) {
  EXPECT_EQ(scan_request_policy_byte(RootPolicy::Once), 0);
  EXPECT_EQ(scan_request_policy_byte(RootPolicy::Always), 1);
  EXPECT_EQ(scan_request_policy_byte(RootPolicy::Excluded), 2);
}

TEST(EnumerationChoiceTest, WalksAndSaysWhyOnlyWithTheFastIndexOn) {
  ASSERT_TRUE(set_locale("en"));
  auto state = std::make_shared<FastIndexState>();
  EXPECT_FALSE(choose_enumeration(state, "/p").reason);
  state->enabled = true;
  EXPECT_EQ(choose_enumeration(state, "/p").reason, translate_message("en", "app.regular_scan_folder"));
  (*state->small_roots.lock())->insert("/p");
  EXPECT_EQ(choose_enumeration(state, "/p/").reason, translate_message("en", "app.small_root_reason"));
  EXPECT_FALSE(choose_enumeration(state, "/p").candidates);
  set_locale("ja");
}

}  // namespace
}  // namespace torvel
