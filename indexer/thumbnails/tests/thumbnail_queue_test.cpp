/*
 * Exercises the job queue as plain data, with no worker thread running: jobs go in,
 * pop_thumbnail_job hands them out, and the tests themselves set the counters that workers and the
 * writer would otherwise change. An id waits in the normal or the priority list while the job
 * itself sits in `jobs`, so a list entry whose job has been taken is stale and is passed over. The
 * builder tests share the queue through its lock, which a test must let go before it calls a
 * builder function that takes it.
 */
#include "indexer/thumbnails/thumbnail_queue.h"

#include <gtest/gtest.h>

#include "indexer/thumbnails/thumbnail_builder.h"

namespace torvel {
namespace {

ThumbnailJob photo() { return ThumbnailJob{"/p/a.jpg", false, std::nullopt, std::nullopt}; }
ThumbnailJob video() { return ThumbnailJob{"/p/a.mp4", true, 1000, std::nullopt}; }

std::vector<std::int64_t> ids(const std::deque<std::int64_t>& d) { return {d.begin(), d.end()}; }

TEST(ThumbnailQueue, VideoSlotsFollowThePoolSize) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1, 1}, {2, 1}, {3, 2}, {14, 2}};
  for (auto [pool, slots] : cases) EXPECT_EQ(video_slots_for_pool(pool), slots) << pool;
}

TEST(ThumbnailQueue, PhotosPassVideosThatCannotStart) {
  ThumbnailQueueState q;
  q.video_slots = 1;
  q.running_videos = 1;  // every slot taken
  queue_thumbnail_job(q, 1, video());
  queue_thumbnail_job(q, 2, photo());
  queue_thumbnail_job(q, 3, video());
  queue_thumbnail_job(q, 4, photo());

  auto first = pop_thumbnail_job(q);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->media_id, 2);
  EXPECT_TRUE(first->background);
  // Video 1 was at the front but had no slot, so it moved to the back before 2 was taken: 1 2 3 4
  // became 3 4 1.
  EXPECT_EQ(ids(q.normal), (std::vector<std::int64_t>{3, 4, 1}));
  auto second = pop_thumbnail_job(q);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->media_id, 4);
  EXPECT_EQ(ids(q.normal), (std::vector<std::int64_t>{1, 3}));
  // With only videos left and no slot free, the pop gives up after one full turn, which leaves the
  // order and the jobs as they were.
  EXPECT_FALSE(pop_thumbnail_job(q));
  EXPECT_EQ(ids(q.normal), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(q.jobs.size(), 2u);

  q.running_videos = 0;  // the writer settled the running video
  auto v = pop_thumbnail_job(q);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->media_id, 1);
  // The pop itself claims the video slot, so a caller must not count it again.
  EXPECT_EQ(q.running_videos, 1u);
}

TEST(ThumbnailQueue, PriorityComesFirstAndIsNotTakenTwice) {
  auto builder = make_thumbnail_builder({}, 2, 2, {});
  {
    auto q = builder->queue->state.lock_ignoring_poison();
    for (std::int64_t id = 1; id <= 5; ++id) queue_thumbnail_job(*q, id, photo());
  }
  prioritize_thumbnails(*builder, {4, 99, 7, 4});  // 99 and 7 are not queued
  auto q = builder->queue->state.lock_ignoring_poison();
  // Duplicates are kept, since a repeated id is sorted out when it is popped; ids without a queued
  // job are dropped at once.
  EXPECT_EQ(ids(q->priority), (std::vector<std::int64_t>{4, 4}));
  auto first = pop_thumbnail_job(*q);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->media_id, 4);
  EXPECT_FALSE(first->background);
  std::vector<std::int64_t> order;
  while (auto job = pop_thumbnail_job(*q)) order.push_back(job->media_id);
  // The second 4 is stale in `priority`, and 4 is stale again when `normal` reaches it.
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 3, 5}));
  EXPECT_TRUE(q->priority.empty());
}

TEST(ThumbnailQueue, PrioritizingNothingQueuedLeavesPriorityEmpty) {
  auto builder = make_thumbnail_builder({}, 1, 1, {});
  prioritize_thumbnails(*builder, {1, 2});
  EXPECT_TRUE(builder->queue->state.lock_ignoring_poison()->priority.empty());
}

TEST(ThumbnailBuilder, StopDropsWaitingJobsAndBacklogKeepsInFlight) {
  auto builder = make_thumbnail_builder({}, 4, 9, {});
  {
    auto q = builder->queue->state.lock_ignoring_poison();
    EXPECT_EQ(q->worker_limit, 4u);  // clamped to the pool
    for (std::int64_t id = 1; id <= 3; ++id) queue_thumbnail_job(*q, id, photo());
    q->in_flight = 2;
    q->paused = true;
  }
  EXPECT_EQ(thumbnail_backlog(*builder), 5u);
  stop_thumbnail_builder(*builder);
  // The three waiting jobs are gone from the count of 3 + 2; the two in flight still have a result
  // to come.
  EXPECT_EQ(thumbnail_backlog(*builder), 2u);
  auto q = builder->queue->state.lock_ignoring_poison();
  EXPECT_TRUE(q->stopping);
  EXPECT_FALSE(q->paused);
  EXPECT_TRUE(q->normal.empty());
  EXPECT_EQ(q->queued_ids.size(), 3u);  // kept
}

TEST(ThumbnailBuilder, ShutdownReportsAWriteErrorOnce) {
  auto builder = make_thumbnail_builder({}, 1, 1, {});
  builder->queue->state.lock_ignoring_poison()->write_error = "disk full";
  auto first = shutdown_thumbnail_builder(*builder);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "thumbnail cache write failed during shutdown: disk full");
  // Reporting the error also clears it, so the second shutdown succeeds.
  EXPECT_TRUE(shutdown_thumbnail_builder(*builder));
}

TEST(ThumbnailBuilder, PoisonedQueueLockFailsQueriesButNotStop) {
  auto builder = make_thumbnail_builder({}, 1, 1, {});
  // From here on the queue lock counts as poisoned. Stopping has to get through all the same, or
  // the pool could not be ended after a failure under the lock.
  builder->queue->state.lock_ignoring_poison().poison();
  EXPECT_ANY_THROW(thumbnail_backlog(*builder));
  EXPECT_ANY_THROW(prioritize_thumbnails(*builder, {1}));
  stop_thumbnail_builder(*builder);
  EXPECT_TRUE(builder->queue->state.lock_ignoring_poison()->stopping);
  EXPECT_FALSE(video_preview_bytes(*builder, 1));
}

}  // namespace
}  // namespace torvel
