// The review record's state machine, driven with a launcher that keeps the job until the test
// runs it, so every step is seen in order.
#include "app/duplicates/duplicate_review.h"

#include <gtest/gtest.h>

#include "library/i18n/i18n.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

class ReviewState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(set_locale("ja"));
    paths = library_paths(fs::temp_directory_path() / "torvel-no-library-here");
  }
  Result<DuplicateReviewStatus> start() {
    return start_duplicate_review(state, paths, [this](std::function<void()> job) {
      pending = std::move(job);
      return true;
    });
  }
  std::string status_json() { return serialize_duplicate_status(snapshot_duplicate_review(*state)); }

  std::shared_ptr<DuplicateReviewState> state = std::make_shared<DuplicateReviewState>();
  LibraryPaths paths;
  std::function<void()> pending;
};

TEST_F(ReviewState, StartsRunsAndEndsAsTheRecordSays) {
  EXPECT_EQ(status_json(), R"({"state":"idle","checked":0,"total":0,"groups":0,"skipped":0,"error":null})");
  EXPECT_EQ(duplicate_review_groups(*state).error(), "重複確認が完了していません");
  EXPECT_TRUE(cancel_duplicate_review(*state));  // nothing runs: nothing changes
  EXPECT_EQ(snapshot_duplicate_review(*state).state, "idle");

  auto first = start();
  ASSERT_TRUE(first);
  EXPECT_EQ(serialize_duplicate_status(*first),
            R"({"state":"running","checked":0,"total":0,"groups":0,"skipped":0,"error":null})");
  EXPECT_EQ(start().error(), "重複確認または操作が進行中です");
  EXPECT_EQ(duplicate_review_groups(*state).error(), "重複確認が完了していません");

  // The library cannot be opened: the run fails, and the failure shows only as the state.
  publish_duplicate_progress(*state, {1, 2, 0, 1});
  pending();
  EXPECT_EQ(
      status_json(),
      R"({"state":"error","checked":1,"total":2,"groups":0,"skipped":1,"error":"重複を確認できませんでした"})");
  // A new start clears the error in its very reply.
  EXPECT_EQ(start()->error, std::nullopt);
}

TEST_F(ReviewState, ACancelledRunGoesIdleWithItsLastCountersAndAFinishedOneShowsItsGroups) {
  ASSERT_TRUE(start());
  publish_duplicate_progress(*state, {3, 5, 1, 0});
  ASSERT_TRUE(cancel_duplicate_review(*state));
  complete_duplicate_review(*state, Err(duplicate_cancelled_error()));
  EXPECT_EQ(status_json(), R"({"state":"idle","checked":3,"total":5,"groups":1,"skipped":0,"error":null})");

  ASSERT_TRUE(start());
  DuplicateFindResult found;
  DuplicateItem a{7, "a.jpg", "/p", "/p/a.jpg", 0, 10, true, {}};
  DuplicateItem b{9, "b\"\\.jpg", "/p", "/p/b\"\\.jpg", 1, 10, false, {}};
  found.groups.push_back(DuplicateGroup{7, {a, b}});
  found.progress = {2, 2, 1, 0};
  complete_duplicate_review(*state, found);
  EXPECT_EQ(snapshot_duplicate_review(*state).state, "done");
  auto groups = duplicate_review_groups(*state);
  ASSERT_TRUE(groups);
  EXPECT_EQ(serialize_duplicate_groups(*groups),
            R"([{"keep_id":7,"items":[{"id":7,"filename":"a.jpg","folder":"/p","path":"/p/a.jpg","kind":0,)"
            R"("size":10,"has_annotations":true},{"id":9,"filename":"b\"\\.jpg","folder":"/p",)"
            R"("path":"/p/b\"\\.jpg","kind":1,"size":10,"has_annotations":false}]}])");
  // A later start empties the groups at once.
  ASSERT_TRUE(start());
  EXPECT_EQ(duplicate_review_groups(*state).error(), "重複確認が完了していません");
}

TEST_F(ReviewState, AJobThatCannotStartEndsTheRunAsFailed) {
  auto status = start_duplicate_review(state, paths, [](std::function<void()>) { return false; });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, "error");
  EXPECT_TRUE(start());  // not left busy
}

TEST_F(ReviewState, APoisonedLockIsReportedAndNeverBlocksTheStatus) {
  try {
    auto held = state->review.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(
      status_json(),
      R"({"state":"error","checked":0,"total":0,"groups":0,"skipped":0,"error":"重複確認の状態を読み取れません"})");
  EXPECT_EQ(start().error(), "重複確認の状態を読み取れません");
  EXPECT_EQ(duplicate_review_groups(*state).error(), "重複確認の状態を読み取れません");
  EXPECT_TRUE(cancel_duplicate_review(*state));  // the cancel slot is a lock of its own
}

}  // namespace
}  // namespace torvel
