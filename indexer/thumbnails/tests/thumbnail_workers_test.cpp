// The worker pool and the writer together, with a scripted job runner in place of real decoding
// and a recording event sink. Every wait here is for a state the code must reach (the queue's
// counters, a runner that has started), never for a length of time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "indexer/imaging/tests/image_fixtures.h"
#include "indexer/thumbnails/tests/thumbnails_fixture.h"
#include "indexer/thumbnails/thumbnail_builder.h"
#include "indexer/thumbnails/thumbnail_fill.h"
#include "indexer/thumbnails/thumbnail_writer.h"

namespace torvel {
namespace {

// Callbacks arrive on the worker threads and the writer thread, hence the mutex. Both hold a bare
// `this`, so the recorder must outlive those threads. Tests read the vectors without the lock,
// once shutdown has returned or the writer loop has ended.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<VideoThumbnailProgress> progress;
  ThumbnailEventSink sink() {
    return [this](const std::string& name, const std::string& json) {
      std::lock_guard<std::mutex> lock(mutex);
      events.emplace_back(name, json);
    };
  }
  VideoProgressCallback callback() {
    return [this](const VideoThumbnailProgress& p) {
      std::lock_guard<std::mutex> lock(mutex);
      progress.push_back(p);
    };
  }
};

// The default 256 x 171 is landscape, like the 4000 x 3000 rows many tests add, so storing it asks
// for no new layout. The colour 0x010203 is 66051 in decimal, the value one of the SQL checks
// looks for.
ThumbnailImage fake_thumb(std::uint32_t w = 256, std::uint32_t h = 171) {
  return ThumbnailImage{*encode_jpeg(testing::solid_image(w, h, {1, 2, 3}), 80), 0x010203, w, h};
}

// A runner that records the order of jobs and can hold the first job until released.
struct ScriptedRunner {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> order;
  bool hold_first = false;
  bool released = false;
  int running = 0;
  int max_running = 0;
  std::set<std::int64_t> fail_ids;

  ThumbnailJobRunner runner() {
    return [this](std::int64_t id, const ThumbnailJob& job, bool, PreviewMap&, const VideoProgressCallback&,
                  const CancelFlag&) {
      // The lock is held for the whole job apart from the wait below, which lets go of it so that
      // other jobs can start and release() can get in.
      std::unique_lock<std::mutex> lock(mutex);
      order.push_back(id);
      ++running;
      max_running = std::max(max_running, running);
      changed.notify_all();
      // Only the job that arrives first can be held: the size is tested once, right after its own
      // id went in, so later jobs pass straight through. If release() has already been called, the
      // first one does not wait either.
      if (hold_first && order.size() == 1) changed.wait(lock, [&] { return released; });
      --running;
      ThumbnailJobOutput out;
      if (fail_ids.count(id)) {
        out.thumbnail = Err(ImageError("scripted failure"));
      } else {
        out.thumbnail = fake_thumb();
      }
      // Only a video that succeeds gets a sprite; its 500 is read back later as
      // sample_duration_ms.
      if (job.is_video && !fail_ids.count(id)) out.sprite = VideoSprite{{0xFF, 0xD8}, 500};
      return out;
    };
  }
  // Returns when n jobs have started, not finished. With hold_first and n of 1, the first job is
  // then known to be in flight and to stay there until release().
  void wait_started(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return order.size() >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// Waits until the queue has no job waiting and nothing in flight (or, with `in_flight_only`, only
// until nothing is in flight).
void wait_settled(ThumbnailBuilder& b, bool in_flight_only = false) {
  // A job stays in flight until the writer has dealt with its result, so a settled queue also
  // means that the rows are stored. The loop looks at `jobs` and not at the id lists, which may
  // keep stale entries. The wait gives up the queue lock while it sleeps, and the state is read
  // again after each wake because a wake alone proves nothing.
  auto guard = b.queue->state.lock_ignoring_poison();
  while (guard->in_flight != 0 || (!in_flight_only && !guard->jobs.empty())) b.queue->wake.wait(guard.native());
}

class WorkersTest : public ::testing::Test {
 protected:
  // Fills the queue before the threads exist, so the first job taken is known. The temporary guard
  // holds the lock until `fill` returns, so `fill` must work on the state it is given and not lock
  // the queue again. The threads get database connections of their own, while the checks use those
  // of lib_.
  std::shared_ptr<ThumbnailBuilder> start(std::uint64_t pool, std::uint64_t limit,
                                          const std::function<void(ThumbnailQueueState&)>& fill) {
    auto builder = make_thumbnail_builder(lib_.paths(), pool, limit, {});
    fill(*builder->queue->state.lock_ignoring_poison());
    auto library = open_library_db(lib_.paths().library_db);
    auto thumbs = open_thumbs_db(lib_.paths().thumbs_db);
    start_thumbnail_threads(
        *builder, ThumbnailThreadsConfig{std::move(*library), std::move(*thumbs),
                                         ThumbnailServices{rec_.callback(), rec_.sink(), {}}, runner_.runner()});
    return builder;
  }
  std::vector<std::int64_t> add_photos(int n) {
    const auto folder = lib_.add_folder("/lib");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i)
      ids.push_back(lib_.add_media(folder, "p" + std::to_string(i) + ".jpg", 0, 4000, 3000));
    return ids;
  }
  static ThumbnailJob photo(std::int64_t id) { return {"/lib/p" + std::to_string(id) + ".jpg", false, {}, {}}; }

  testing::ThumbsLibrary lib_;
  Recorder rec_;
  ScriptedRunner runner_;
};

TEST_F(WorkersTest, PrioritisedIdsAreMadeFirst) {
  const auto ids = add_photos(6);
  runner_.hold_first = true;
  auto builder = start(1, 1, [&](ThumbnailQueueState& q) {
    for (auto id : ids) queue_thumbnail_job(q, id, photo(id));
  });
  runner_.wait_started(1);  // the first job in normal order is running
  // The order given is the order made. While ids[0] is held, ids[4] and ids[2] overtake the rest;
  // normal order then goes on with 1, 3 and 5 and does not make 2 or 4 again.
  prioritize_thumbnails(*builder, {ids[4], ids[2]});
  runner_.release();
  wait_settled(*builder);
  ASSERT_TRUE(shutdown_thumbnail_builder(*builder));
  EXPECT_EQ(runner_.order, (std::vector<std::int64_t>{ids[0], ids[4], ids[2], ids[1], ids[3], ids[5]}));
  EXPECT_EQ(lib_.scalar(lib_.thumbs(), "SELECT COUNT(*) FROM thumb WHERE rev = 2"), 6);
}

TEST_F(WorkersTest, PauseLetsTheRunningJobFinishAndTakesNoOther) {
  const auto ids = add_photos(3);
  runner_.hold_first = true;
  auto builder = start(2, 2, [&](ThumbnailQueueState& q) { queue_thumbnail_job(q, ids[0], photo(ids[0])); });
  runner_.wait_started(1);
  {
    // Pausing and queueing happen under one lock because the second worker is idle: it could
    // otherwise take ids[1] before the pause was set.
    auto q = builder->queue->state.lock_ignoring_poison();
    q->paused = true;
    queue_thumbnail_job(*q, ids[1], photo(ids[1]));
    queue_thumbnail_job(*q, ids[2], photo(ids[2]));
  }
  builder->queue->notify();
  runner_.release();
  // Waiting for an empty queue would not end here, since the paused pool leaves two jobs in it.
  wait_settled(*builder, true);  // the held job has been written
  EXPECT_EQ(runner_.order.size(), 1u);
  EXPECT_EQ(thumbnail_backlog(*builder), 2u);
  builder->queue->state.lock_ignoring_poison()->paused = false;
  // A worker asleep on the condition looks at the cleared flag only after a wake.
  builder->queue->notify();
  wait_settled(*builder);
  EXPECT_EQ(runner_.order.size(), 3u);
  EXPECT_TRUE(shutdown_thumbnail_builder(*builder));
}

TEST_F(WorkersTest, StopFinishesTheJobInHandAndTakesNothingMore) {
  const auto ids = add_photos(4);
  runner_.hold_first = true;
  auto builder = start(1, 1, [&](ThumbnailQueueState& q) {
    for (auto id : ids) queue_thumbnail_job(q, id, photo(id));
  });
  runner_.wait_started(1);
  // The stop comes before the release, so the worker finds nothing waiting when it finishes. The
  // other order could let it take a second job.
  stop_thumbnail_builder(*builder);
  runner_.release();
  // Shutdown waits until the job in hand has been written, which is why its row is there and the
  // backlog is 0 afterwards.
  ASSERT_TRUE(shutdown_thumbnail_builder(*builder));
  EXPECT_EQ(runner_.order.size(), 1u);
  // The result of the job in hand is still stored.
  EXPECT_EQ(lib_.scalar(lib_.thumbs(), "SELECT COUNT(*) FROM thumb"), 1);
  EXPECT_EQ(thumbnail_backlog(*builder), 0u);
}

TEST_F(WorkersTest, WorkerLimitOneRunsOneJobAtATime) {
  const auto ids = add_photos(20);
  auto builder = start(4, 1, [&](ThumbnailQueueState& q) {
    for (auto id : ids) queue_thumbnail_job(q, id, photo(id));
  });
  wait_settled(*builder);
  EXPECT_TRUE(shutdown_thumbnail_builder(*builder));
  EXPECT_EQ(runner_.order.size(), 20u);
  EXPECT_EQ(runner_.max_running, 1);
}

TEST_F(WorkersTest, FailedJobsAreMarkedAndThePoolGoesOn) {
  const auto ids = add_photos(3);
  // The middle job fails: it gets no row, and the jobs on either side of it must still be stored.
  runner_.fail_ids = {ids[1]};
  auto builder = start(2, 2, [&](ThumbnailQueueState& q) {
    for (auto id : ids) queue_thumbnail_job(q, id, photo(id));
  });
  wait_settled(*builder);
  EXPECT_TRUE(shutdown_thumbnail_builder(*builder));
  EXPECT_EQ(lib_.scalar(lib_.thumbs(), "SELECT COUNT(*) FROM thumb"), 2);
  EXPECT_EQ(lib_.scalar(lib_.thumbs(), "SELECT COUNT(*) FROM thumb WHERE media_id = " + std::to_string(ids[1])),
            0);
  // How many events arrive depends on how the results fall into batches, so their JSON is joined
  // before it is searched.
  std::string all;
  for (auto& [name, json] : rec_.events) {
    EXPECT_EQ(name, "thumbs-ready");
    all += json;
  }
  EXPECT_EQ(all.find("," + std::to_string(ids[1]) + ","), std::string::npos);
}

TEST_F(WorkersTest, VideoProgressOrderFromWorkerAndWriter) {
  const auto folder = lib_.add_folder("/v");
  const auto good = lib_.add_media(folder, "a.mp4", 1, 1920, 1080);
  const auto bad = lib_.add_media(folder, "b.mp4", 1, 1920, 1080);
  runner_.fail_ids = {bad};
  const FileStamp stamp{std::nullopt, std::nullopt, 42};
  auto builder = start(1, 1, [&](ThumbnailQueueState& q) {
    queue_thumbnail_job(q, good, {"/v/a.mp4", true, 1000, stamp});
    queue_thumbnail_job(q, bad, {"/v/b.mp4", true, 1000, stamp});
  });
  wait_settled(*builder);
  {
    auto q = builder->queue->state.lock_ignoring_poison();
    // By the time the queue has settled, the failed video is remembered in failed_videos, and the
    // slots taken when the videos were popped have been given back.
    EXPECT_EQ(q->failed_videos.count(bad), 1u);
    EXPECT_EQ(q->failed_videos.count(good), 0u);
    EXPECT_EQ(q->running_videos, 0u);
  }
  EXPECT_TRUE(shutdown_thumbnail_builder(*builder));
  using P = VideoThumbnailPhase;
  std::vector<std::pair<std::int64_t, P>> seen;
  for (const auto& p : rec_.progress) seen.emplace_back(p.id, p.phase);
  // `bad` reports Failed twice, so its own list is Generating, Failed, Failed, while `good` goes
  // from Generating to Stored.
  const std::vector<std::pair<std::int64_t, P>> expected = {
      {good, P::Generating}, {bad, P::Generating}, {bad, P::Failed}, {good, P::Stored}, {bad, P::Failed}};
  // The writer may store `good` before or after `bad` runs; compare per id.
  auto per_id = [](const std::vector<std::pair<std::int64_t, P>>& v, std::int64_t id) {
    std::vector<P> out;
    for (auto& [i, p] : v)
      if (i == id) out.push_back(p);
    return out;
  };
  EXPECT_EQ(per_id(seen, good), per_id(expected, good));
  EXPECT_EQ(per_id(seen, bad), per_id(expected, bad));
  EXPECT_EQ(
      lib_.scalar(lib_.thumbs(), "SELECT sample_duration_ms FROM sprite WHERE media_id = " + std::to_string(good)),
      500);
}

// The writer alone: results sent back to back, then every sender gone.
class WriterTest : public ::testing::Test {
 protected:
  // Runs the writer loop on the test's own thread. All results are sent before anything receives
  // them, so a test may pass no more than kResultChannelCapacity.
  void run_writer(std::vector<ThumbnailResult> results, std::shared_ptr<ThumbnailQueue> queue) {
    auto [tx, rx] = make_bounded_channel<ThumbnailResult>(kResultChannelCapacity);
    for (auto& r : results) ASSERT_TRUE(tx.send(std::move(r)));
    { auto drop = std::move(tx); }
    auto library = open_library_db(lib_.paths().library_db);
    auto thumbs = open_thumbs_db(lib_.paths().thumbs_db);
    // With the only sender gone, the loop works through what was sent and returns. A sender kept
    // alive would leave it waiting for more.
    thumbnail_writer_loop(ThumbnailWriterHandles{std::move(rx),
                                                 std::move(*library),
                                                 std::move(*thumbs),
                                                 rec_.callback(),
                                                 rec_.sink(),
                                                 queue,
                                                 std::make_shared<PreviewMap>(),
                                                 VideoServices{},
                                                 {}});
  }
  static ThumbnailResult result(std::int64_t id, ThumbnailImage thumb) {
    ThumbnailResult r;
    r.media_id = id;
    r.path = "/x/" + std::to_string(id) + ".jpg";
    r.output.thumbnail = std::move(thumb);
    return r;
  }
  testing::ThumbsLibrary lib_;
  Recorder rec_;
};

TEST_F(WriterTest, BatchesOfAtMost64AndThumbsReadyWithTheIds) {
  const auto folder = lib_.add_folder("/x");
  std::vector<ThumbnailResult> results;
  auto queue = std::make_shared<ThumbnailQueue>();
  // Stands in for the hundred pops that would have counted these jobs; the writer has to bring the
  // figure down to 0.
  queue->state.lock_ignoring_poison()->in_flight = 100;
  for (int i = 0; i < 100; ++i) {
    const auto id = lib_.add_media(folder, std::to_string(i) + ".jpg", 0, 4000, 3000);
    queue->state.lock_ignoring_poison()->queued_ids.insert(id);
    results.push_back(result(id, fake_thumb()));
  }
  run_writer(std::move(results), queue);
  // The 100 results fall into one batch of 64 and one of 36, and each batch sends one event. The
  // second therefore has 35 + 1 commas.
  ASSERT_EQ(rec_.events.size(), 2u);
  auto count_ids = [](const std::string& json) { return std::count(json.begin(), json.end(), ','); };
  EXPECT_EQ(count_ids(rec_.events[0].second), 64);  // 63 commas between ids + 1 before relayout
  EXPECT_EQ(count_ids(rec_.events[1].second), 36);
  EXPECT_EQ(rec_.events[0].second.substr(0, 8), "{\"ids\":[");
  EXPECT_NE(rec_.events[0].second.find("],\"relayout\":false}"), std::string::npos);
  auto q = queue->state.lock_ignoring_poison();
  EXPECT_EQ(q->in_flight, 0u);
  EXPECT_TRUE(q->queued_ids.empty());
  EXPECT_EQ(lib_.scalar(lib_.library(), "SELECT COUNT(*) FROM media WHERE color = 66051"), 100);
}

TEST_F(WriterTest, RelayoutFollowsTheStoredAndThumbnailOrientation) {
  const auto folder = lib_.add_folder("/x");
  struct Case {
    int w, h;
    std::uint32_t tw, th;
    int ew, eh;
    bool relayout;
  };
  // A relayout is needed when the stored shape changes: portrait 3000 x 4000 with a landscape
  // thumbnail is swapped, and 0 x 0 takes the thumbnail's own 256 x 171. A square on either side
  // says nothing about orientation, so the stored size stays.
  const Case cases[] = {
      {3000, 4000, 256, 192, 4000, 3000, true},  {0, 0, 256, 171, 256, 171, true},
      {4000, 3000, 256, 192, 4000, 3000, false}, {4000, 3000, 256, 256, 4000, 3000, false},
      {3000, 3000, 256, 192, 3000, 3000, false},
  };
  for (const Case& c : cases) {
    // The name carries the thumbnail size too, because 4000 x 3000 occurs twice and would
    // otherwise give the same name in one folder.
    const auto id = lib_.add_media(folder,
                                   std::to_string(c.w) + "x" + std::to_string(c.h) + std::to_string(c.tw) + "-" +
                                       std::to_string(c.th) + ".jpg",
                                   0, c.w, c.h);
    ThumbnailJobOutput out;
    out.thumbnail = fake_thumb(c.tw, c.th);
    // Called directly, without queue or channel, so that each case is a batch of one and its
    // return value can be checked.
    auto ready = write_thumbnail_batch(lib_.library(), lib_.thumbs(), {{id, &out}});
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(ready->relayout, c.relayout) << c.w << "x" << c.h;
    EXPECT_EQ(ready->ids, std::vector<std::int64_t>{id});
    EXPECT_EQ(lib_.scalar(lib_.library(), "SELECT width FROM media WHERE id = " + std::to_string(id)), c.ew);
    EXPECT_EQ(lib_.scalar(lib_.library(), "SELECT height FROM media WHERE id = " + std::to_string(id)), c.eh);
  }
}

TEST_F(WriterTest, AFailedBatchStoresNothingRecordsTheErrorAndSettles) {
  const auto folder = lib_.add_folder("/x");
  const auto id = lib_.add_media(folder, "a.mp4", 1, 100, 100);
  auto queue = std::make_shared<ThumbnailQueue>();
  {
    auto q = queue->state.lock_ignoring_poison();
    q->in_flight = 1;
    q->running_videos = 1;
    // An error still waiting to be reported must survive: the writer keeps the earlier failure and
    // does not replace it with its own.
    q->write_error = "older failure";
  }
  ThumbnailResult video = result(id, fake_thumb());
  video.is_video = true;
  video.stamp = FileStamp{std::nullopt, std::nullopt, 7};
  video.output.sprite = VideoSprite{{1}, 100};
  std::vector<ThumbnailResult> batch;
  batch.push_back(std::move(video));
  // thumbs.db cannot take the rows: the batch fails after its library.db part was committed.
  lib_.exec(lib_.thumbs(), "DROP TABLE sprite");
  run_writer(std::move(batch), queue);
  EXPECT_TRUE(rec_.events.empty());
  // The thumb row must not outlive the failed sprite row, while the colour already committed to
  // library.db stays.
  EXPECT_EQ(lib_.scalar(lib_.thumbs(), "SELECT COUNT(*) FROM thumb"), 0);
  EXPECT_EQ(lib_.scalar(lib_.library(), "SELECT color FROM media WHERE id = " + std::to_string(id)), 0x010203);
  auto q = queue->state.lock_ignoring_poison();
  EXPECT_EQ(q->write_error, "older failure");
  // Even a failed batch settles its jobs; otherwise the backlog would not reach 0 and the video
  // slot would stay taken.
  EXPECT_EQ(q->in_flight, 0u);
  EXPECT_EQ(q->running_videos, 0u);
  EXPECT_EQ(q->failed_videos.count(id), 1u);
  ASSERT_EQ(rec_.progress.size(), 1u);
  EXPECT_EQ(rec_.progress[0].phase, VideoThumbnailPhase::Failed);
}

TEST_F(WriterTest, AVanishedMediaRowIsSkippedAndTheRestOfTheBatchIsStored) {
  const auto folder = lib_.add_folder("/x");
  const auto kept = lib_.add_media(folder, "a.jpg", 0, 400, 300);
  auto queue = std::make_shared<ThumbnailQueue>();
  queue->state.lock_ignoring_poison()->in_flight = 2;
  std::vector<ThumbnailResult> batch;
  batch.push_back(result(987654, fake_thumb()));  // deleted by a rescan while its job ran
  batch.push_back(result(kept, fake_thumb()));
  run_writer(std::move(batch), queue);
  ASSERT_EQ(rec_.events.size(), 1u);
  EXPECT_EQ(rec_.events[0].second, "{\"ids\":[" + std::to_string(kept) + "],\"relayout\":false}");
  EXPECT_EQ(lib_.scalar(lib_.thumbs(), "SELECT COUNT(*) FROM thumb"), 1);
  // A missing media row is not a write error, so a shutdown would have nothing to report.
  EXPECT_TRUE(queue->state.lock_ignoring_poison()->write_error == std::nullopt);
}

TEST_F(WriterTest, AllFailedBatchEmitsNoThumbsReady) {
  auto queue = std::make_shared<ThumbnailQueue>();
  queue->state.lock_ignoring_poison()->in_flight = 1;
  // Id 5 has no media row, which does not matter: a failed thumbnail leaves nothing to store, but
  // its job still has to be settled.
  ThumbnailResult r = result(5, fake_thumb());
  r.output.thumbnail = Err(ImageError("bad"));
  std::vector<ThumbnailResult> batch;
  batch.push_back(std::move(r));
  run_writer(std::move(batch), queue);
  EXPECT_TRUE(rec_.events.empty());
  EXPECT_EQ(queue->state.lock_ignoring_poison()->in_flight, 0u);
}

}  // namespace
}  // namespace torvel
