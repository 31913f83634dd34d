// The control commands' state table: what each start does in each state, the queue of photos
// asked for while a preparation runs and its hand-over, the stop and the shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/auto_tags/auto_tag_commands.h"
#include "app/auto_tags/tests/scan_fixture.h"

namespace torvel::testing {
namespace {

// Puts the shared state into a chosen condition directly and then calls the real commands on it.
class AutoTagControl : public TaggingFixture<AutoTagState> {
 protected:
  // Changes only these three flags; the message, the counts and the queue stay as the test left
  // them.
  void set(bool ready, bool preparing, bool running) {
    auto status = tags_->status.lock_ignoring_poison();
    status->ready = ready;
    status->preparing = preparing;
    status->running = running;
  }
  AutoTagRunStatus status() { return *tags_->status.lock_ignoring_poison(); }
  // An accepted command reads as "null", so that acceptance and refusal can be compared the same
  // way.
  std::string refusal(const Status<>& answer) { return answer ? std::string("null") : answer.error(); }
  void join_jobs() {
    // The list is moved out under its lock, which is released at the end of this statement. The
    // joining below therefore holds no lock that a finishing job might need.
    auto threads = std::move(*tags_->threads.lock_ignoring_poison());
    threads.clear();  // joins
  }
};

TEST_F(AutoTagControl, EachStartAnswersByTheState) {
  const std::vector<std::int64_t> ids{5, 5, 7};
  // An empty selection is refused before the model is looked at: the state is not ready yet, but
  // the answer is about the selection.
  EXPECT_EQ(refusal(start_auto_tag_scan(tags_, {})), status_text("autoTags.selectPhotos"));
  EXPECT_EQ(refusal(start_auto_tag_scan(tags_, ids)), status_text("autoTags.modelRequired"));
  set(true, false, true);
  EXPECT_EQ(refusal(start_auto_tag_scan(tags_, ids)), status_text("autoTags.alreadyRunning"));
  EXPECT_EQ(refusal(prepare_auto_tag_model(tags_)), "null");  // ready: nothing to prepare
  set(false, false, true);
  // Differs from the case above only in `ready`: without a prepared model, a running job does
  // block the preparation.
  EXPECT_EQ(refusal(prepare_auto_tag_model(tags_)), status_text("autoTags.alreadyRunning"));
  set(true, false, false);
  // The whole status is compared, so preparing a ready model must not touch even the message or
  // the counts.
  const AutoTagRunStatus before = status();
  EXPECT_EQ(refusal(prepare_auto_tag_model(tags_)), "null");
  EXPECT_EQ(status(), before);

  // A poisoned status lock refuses every start but the empty one; the stop still answers.
  {
    auto held = tags_->status.lock_ignoring_poison();
    // The poison outlasts the guard, so each command below meets it.
    held.poison();
  }
  EXPECT_EQ(refusal(start_auto_tag_scan(tags_, ids)), status_text("autoTags.stateUnavailable"));
  EXPECT_EQ(refusal(prepare_auto_tag_model(tags_)), status_text("autoTags.stateUnavailable"));
  EXPECT_FALSE(auto_tag_status_of(*tags_));
  stop_auto_tag_scan(*tags_);
}

TEST_F(AutoTagControl, PhotosAskedForWhilePreparingAreScannedOnceWhenItSucceeds) {
  set(false, true, false);
  EXPECT_EQ(refusal(start_auto_tag_scan(tags_, std::vector<std::int64_t>{1, 2})), "null");
  EXPECT_EQ(refusal(start_auto_tag_scan(tags_, std::vector<std::int64_t>{2, 3, 1})), "null");
  EXPECT_TRUE(status().queued);
  // The second request adds only 3, since 2 and 1 already wait. The queue keeps the order in which
  // the photos were first asked for.
  EXPECT_EQ(*tags_->pending_ids.lock_ignoring_poison(), (std::vector<std::int64_t>{1, 2, 3}));

  // The hand-over is tried on copies, so neither a preparation nor a worker has to run.
  AutoTagRunStatus handed = status();
  std::vector<std::int64_t> pending = *tags_->pending_ids.lock_ignoring_poison();
  EXPECT_EQ(begin_queued_scan(handed, pending), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(handed.ready && handed.running);
  EXPECT_FALSE(handed.preparing || handed.queued);
  EXPECT_EQ(handed.message, status_text("autoTags.scanning"));
  AutoTagRunStatus idle;
  // The list was emptied by the first hand-over, so this one shows the branch without photos:
  // ready, but nothing running.
  EXPECT_EQ(begin_queued_scan(idle, pending), std::vector<std::int64_t>{});
  EXPECT_TRUE(idle.ready);
  EXPECT_FALSE(idle.running);
  EXPECT_EQ(idle.message, status_text("autoTags.setupComplete"));
}

TEST_F(AutoTagControl, AStopWhileIdleIsClearedByTheNextStartAndAShutdownRefusesEveryStart) {
  set(true, false, false);
  // With no job to stop, the flag simply stays set until the next start clears it.
  stop_auto_tag_scan(*tags_);
  EXPECT_TRUE(tags_->stop_requested.load());
  // Ids that select no photo: the scan starts no worker and completes.
  EXPECT_EQ(refusal(start_auto_tag_scan(tags_, std::vector<std::int64_t>{41, 42})), "null");
  EXPECT_FALSE(tags_->stop_requested.load());
  // The status is final only once the scan thread has ended.
  join_jobs();
  const AutoTagRunStatus done = status();
  EXPECT_FALSE(done.running);
  EXPECT_EQ(done.total, 0u);
  EXPECT_EQ(done.message, status_text("autoTags.scanComplete"));
  // No process log beside the worker shows that none was started.
  EXPECT_FALSE(fs::exists(beside_worker("pids.log")));

  // Unlike the plain stop above, this one is not cleared by a later start, although the model is
  // still marked ready.
  request_auto_tag_stop(*tags_);
  EXPECT_EQ(refusal(start_auto_tag_scan(tags_, std::vector<std::int64_t>{1})),
            status_text("autoTags.genericFailure"));
  EXPECT_EQ(refusal(prepare_auto_tag_model(tags_)), status_text("autoTags.genericFailure"));
  EXPECT_TRUE(auto_tag_status_of(*tags_));
}

TEST_F(AutoTagControl, AFailedPreparationDropsTheQueueAndMayBeStartedAgain) {
  fs::remove(tags_->worker_script);  // the setup fails at once
  set(false, false, false);
  ASSERT_EQ(refusal(prepare_auto_tag_model(tags_)), "null");
  (void)start_auto_tag_scan(tags_, std::vector<std::int64_t>{1});
  join_jobs();
  // As generous as the program tests' waits on a loaded machine; it ends when the preparation does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The deadline only keeps a hanging preparation from blocking the test; the expectations after
  // it would then fail.
  while (status().preparing && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const AutoTagRunStatus failed = status();
  EXPECT_FALSE(failed.ready || failed.preparing || failed.queued || failed.running);
  EXPECT_EQ(failed.failed, 1u);
  EXPECT_NE(failed.message, status_text("autoTags.preparing"));
  // A photo left here would be scanned by a later preparation that nobody asked to do so.
  EXPECT_TRUE(tags_->pending_ids.lock_ignoring_poison()->empty());
  // Being accepted again shows that the failure left no flag behind that blocks a start.
  EXPECT_EQ(refusal(prepare_auto_tag_model(tags_)), "null");
  // The second preparation has to end before the fixture and its files go away.
  join_jobs();
}

}  // namespace
}  // namespace torvel::testing
