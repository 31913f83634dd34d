/*
 * Checks which media rows are queued for thumbnail work, in what order, and what a rebuild deletes
 * and queues again. Each fixture test fills a fresh library through SQL, calls an enqueue or
 * rebuild function on a builder, and then reads the queue state or the thumbnail rows. The queue
 * state is shared with the code under test, so tests take its lock to look at it and must let go
 * before the next call that needs it. Tests that compare messages set the global locale flag first
 * and put it back to Japanese at the end.
 */
#include "indexer/thumbnails/thumbnail_fill.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "indexer/thumbnails/tests/thumbnails_fixture.h"
#include "indexer/thumbnails/thumbnail_rebuild.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

class FillTest : public ::testing::Test {
 protected:
  // The tests read ids after queueing them, so they rely on nothing taking jobs off this builder's
  // queue in the meantime.
  void SetUp() override { builder_ = make_thumbnail_builder(lib_.paths(), 2, 2, {}); }
  // Copies the waiting ids in queue order while the lock is held. The lock is released on return,
  // so callers compare a snapshot.
  std::vector<std::int64_t> normal() {
    auto q = builder_->queue->state.lock_ignoring_poison();
    return {q->normal.begin(), q->normal.end()};
  }
  // The data is a single zero byte: what counts in these tests is that the row exists and which
  // rev it carries. Rev 2 is treated as current and rev 1 as missing.
  void store_thumb(std::int64_t id, int rev) {
    lib_.exec(lib_.thumbs(), "INSERT INTO thumb (media_id, rev, data) VALUES (" + std::to_string(id) + ", " +
                                 std::to_string(rev) + ", x'00')");
  }
  void store_sprite(std::int64_t id) {
    lib_.exec(lib_.thumbs(), "INSERT INTO sprite (media_id, data) VALUES (" + std::to_string(id) + ", x'00')");
  }
  // Declared before the builder, so it is destroyed after it and the library outlives the object
  // that was given its paths.
  testing::ThumbsLibrary lib_;
  std::shared_ptr<ThumbnailBuilder> builder_;
};

TEST(CanMakeThumbnail, ByExtensionAndFfmpeg) {
  // Letter case is ignored, and a name that is nothing but a dot and a suffix has no extension.
  // HEIC files are accepted even without ffmpeg, while the video is not.
  const std::pair<const char*, bool> cases[] = {
      {"a.PSD", true},    {"x.jpeg", true}, {"x.jpe", true},  {"r.NEF", true},  {"scan.tiff", false},
      {"/p/.png", false}, {"noext", false}, {"v.mp4", false}, {"h.heic", true}, {"h.HEIF", true},
  };
  const VideoServices no_ffmpeg = with_video_stand_ins({});
  for (auto [path, expected] : cases) EXPECT_EQ(can_make_thumbnail(path, no_ffmpeg), expected) << path;
  // The hook is set before the remaining ones are filled in and must survive that step, since the
  // video is accepted only through it.
  VideoServices hooks;
  hooks.ffmpeg_available = [] { return true; };
  hooks = with_video_stand_ins(hooks);
  EXPECT_TRUE(can_make_thumbnail("v.mp4", hooks));
  EXPECT_TRUE(can_make_thumbnail("h.HEIF", hooks));
}

// Five rows qualify, sorted by folder and then by ascending taken_at. Folder /b was added first
// but comes last, and its photo from time 5 follows one from time 200 in /a. Left out are the
// unmanaged folder, the TIFF, the row with a current thumbnail and the duplicate without
// annotation.
TEST_F(FillTest, MissingThumbnailsInFolderOrderWithAnnotatedDuplicates) {
  const auto b = lib_.add_folder("/b", true, "b");
  const auto a = lib_.add_folder("/a", true, "a");
  const auto unmanaged = lib_.add_folder("/u", false, "0");
  // The last two arguments add columns and their values to the inserted row, so both must list the
  // same number of items, each with a leading comma.
  const auto b1 = lib_.add_media(b, "1.jpg", 0, 0, 0, ", taken_at", ", 5");
  const auto a2 = lib_.add_media(a, "2.png", 0, 0, 0, ", taken_at", ", 9");
  const auto a1 = lib_.add_media(a, "1.gif", 0, 0, 0, ", taken_at", ", 3");
  lib_.add_media(unmanaged, "x.jpg");
  lib_.add_media(a, "scan.tif");
  const auto current = lib_.add_media(a, "done.jpg");
  store_thumb(current, 2);
  const auto old_rev = lib_.add_media(a, "old.jpg", 0, 0, 0, ", taken_at", ", 100");
  store_thumb(old_rev, 1);
  lib_.add_media(a, "dup.jpg", 0, 0, 0, ", duplicate_of", ", " + std::to_string(a1));
  // The star makes this duplicate worth a thumbnail of its own, unlike the one before it.
  const auto starred = lib_.add_media(a, "dup2.jpg", 0, 0, 0, ", duplicate_of, star, taken_at",
                                      ", " + std::to_string(a1) + ", 1, 200");

  auto queued = enqueue_missing_thumbnails(*builder_, std::nullopt);
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(*queued, 5u);
  EXPECT_EQ(normal(), (std::vector<std::int64_t>{a1, a2, old_rev, starred, b1}));

  // Queued ids are not queued again; one folder only sees its own rows.
  EXPECT_EQ(*enqueue_missing_thumbnails(*builder_, std::nullopt), 0u);
  EXPECT_EQ(*enqueue_missing_thumbnails(*builder_, unmanaged), 0u);
  // An unknown folder id is not an error: it matches no rows and queues nothing.
  EXPECT_EQ(*enqueue_missing_thumbnails(*builder_, 999), 0u);
}

TEST_F(FillTest, VideosNeedASpriteAndFailedVideosWaitForAChange) {
  VideoServices hooks;
  hooks.ffmpeg_available = [] { return true; };
  // Set before anything is queued, because without ffmpeg a video would be passed over for its
  // extension and the checks below would prove nothing.
  builder_->video = with_video_stand_ins(hooks);
  const auto dir = lib_.dir().path().string();
  const auto folder = lib_.add_folder(dir);
  // These files have to exist on disk, since a failed video is recognised by comparing its
  // recorded stamp with the file's present one.
  testing::write_bytes(lib_.dir() / "v.mp4", {1, 2, 3});
  testing::write_bytes(lib_.dir() / "w.mp4", {1, 2, 3});
  const auto v = lib_.add_media(folder, "v.mp4", 1);
  const auto w = lib_.add_media(folder, "w.mp4", 1);
  store_thumb(v, 2);  // no sprite yet: still queued
  store_thumb(w, 2);
  store_sprite(w);  // both: not queued
  {
    auto stamp = read_path_stamp(lib_.dir() / "v.mp4");
    ASSERT_TRUE(stamp);
    // The lock lasts for this statement only, so it is free again when the enqueue call needs it.
    builder_->queue->state.lock_ignoring_poison()->failed_videos[v] = *stamp;
  }
  EXPECT_EQ(*enqueue_missing_thumbnails(*builder_, folder), 0u);  // unchanged failed video
  // One more byte changes the size from 3 to 4, so the stamp differs even if the file time does
  // not.
  testing::write_bytes(lib_.dir() / "v.mp4", {1, 2, 3, 4});
  EXPECT_EQ(*enqueue_missing_thumbnails(*builder_, folder), 1u);
  // Held until the test ends, so no enqueue call may follow. The old failure record must be gone
  // and the job must carry the new stamp.
  auto q = builder_->queue->state.lock_ignoring_poison();
  EXPECT_EQ(q->failed_videos.count(v), 0u);
  ASSERT_EQ(q->jobs.count(v), 1u);
  EXPECT_TRUE(q->jobs.at(v).is_video);
  EXPECT_EQ(q->jobs.at(v).stamp->size, 4u);
}

// Of the five ids given, one is queued: the duplicate, the unmanaged photo and the id without a
// row are dropped, and the repeated id counts once. The star does not help the duplicate here,
// unlike in the search for missing thumbnails.
TEST_F(FillTest, EarlyIdsSkipDuplicatesUnmanagedAndMissingRows) {
  const auto folder = lib_.add_folder("/a");
  const auto unmanaged = lib_.add_folder("/u", false);
  const auto p = lib_.add_media(folder, "p.jpg");
  const auto dup =
      lib_.add_media(folder, "d.jpg", 0, 0, 0, ", duplicate_of, star", ", " + std::to_string(p) + ", 1");
  const auto u = lib_.add_media(unmanaged, "u.jpg");
  auto queued = enqueue_thumbnail_ids(*builder_, {p, dup, u, 4242, p});
  ASSERT_TRUE(queued) << queued.error().text();
  EXPECT_EQ(*queued, 1u);
  EXPECT_EQ(normal(), std::vector<std::int64_t>{p});
  EXPECT_EQ(*enqueue_thumbnail_ids(*builder_, {}), 0u);
}

// Stopping closes the search for missing thumbnails with an error, while ids handed over directly
// are still accepted.
TEST_F(FillTest, StoppedBuilderRefusesMissingButTakesEarlyIds) {
  locale_flag = kLocaleEn;
  const auto folder = lib_.add_folder("/a");
  const auto p = lib_.add_media(folder, "p.jpg");
  stop_thumbnail_builder(*builder_);
  auto missing = enqueue_missing_thumbnails(*builder_, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The thumbnail service is stopped.");
  EXPECT_EQ(*enqueue_thumbnail_ids(*builder_, {p}), 1u);
  locale_flag = kLocaleJa;
}

TEST_F(FillTest, RebuildsClearRowsAndRequeue) {
  locale_flag = kLocaleEn;
  const auto folder = lib_.add_folder("/a");
  const auto unmanaged = lib_.add_folder("/u", false);
  const auto p = lib_.add_media(folder, "p.jpg");
  // A TIFF cannot be made into a thumbnail here, so deleting its row would lose a picture that the
  // rebuild could not replace.
  const auto t = lib_.add_media(folder, "t.tif");
  store_thumb(p, 2);
  store_thumb(t, 2);
  auto result = rebuild_folder_thumbnails(*builder_, folder);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->ids, std::vector<std::int64_t>{p});
  EXPECT_FALSE(result->queue_error);
  EXPECT_EQ(lib_.scalar(lib_.thumbs(), "SELECT COUNT(*) FROM thumb"), 1);  // the TIFF row stays
  EXPECT_EQ(normal(), std::vector<std::int64_t>{p});
  EXPECT_EQ(rebuild_folder_thumbnails(*builder_, 777).error(), "The folder is not registered in the library.");
  EXPECT_EQ(rebuild_folder_thumbnails(*builder_, unmanaged).error(), "The folder is not managed by the library.");

  // The folder rebuild deleted this row, so it is stored again to give the full rebuild something
  // to clear.
  store_thumb(p, 2);
  auto all = rebuild_all_thumbnails(*builder_);
  ASSERT_TRUE(all) << all.error();
  // The photo is counted although it was still waiting from the folder rebuild, whereas a search
  // for missing thumbnails does not count an id already in the queue.
  EXPECT_EQ(*all, 1u);
  EXPECT_EQ(lib_.scalar(lib_.thumbs(), "SELECT COUNT(*) FROM thumb WHERE media_id = " + std::to_string(p)), 0);
  // The flag must be down again once the rebuild returns.
  EXPECT_FALSE(builder_->queue->state.lock_ignoring_poison()->rebuilding);
  locale_flag = kLocaleJa;
}

// thumbs.db held by another connection past the busy time-out: both rebuilds fail in words, in
// the locale in force (the engine's text goes to the log), and delete nothing.
TEST_F(FillTest, RebuildsOfACacheAnotherWriterHoldsFailInWords) {
  const auto folder = lib_.add_folder("/a");
  const auto p = lib_.add_media(folder, "p.jpg");
  store_thumb(p, 2);
  // BEGIN IMMEDIATE takes the write lock at once and the open transaction keeps it. The DELETE
  // matches no row, so the count at the end still reflects what the rebuilds did.
  lib_.exec(lib_.thumbs(), "BEGIN IMMEDIATE; DELETE FROM thumb WHERE media_id = 0");
  // The two rebuilds return different result types, so each case reduces its own to an optional
  // error text that one loop can check.
  struct Case {
    std::uint8_t locale;
    std::function<std::optional<std::string>()> rebuild;  // the error, if any
  };
  const Case cases[] = {{kLocaleEn,
                         [&]() -> std::optional<std::string> {
                           auto all = rebuild_all_thumbnails(*builder_);
                           return all ? std::nullopt : std::optional(all.error());
                         }},
                        {kLocaleJa, [&]() -> std::optional<std::string> {
                           auto one = rebuild_folder_thumbnails(*builder_, folder);
                           return one ? std::nullopt : std::optional(one.error());
                         }}};
  for (const Case& c : cases) {
    locale_flag = c.locale;
    ::testing::internal::CaptureStderr();
    const std::optional<std::string> error = c.rebuild();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The expected text is looked up in the locale just set, so the first case compares English
    // and the second Japanese, while the logged line is the same for both.
    EXPECT_EQ(error, translate_message(current_locale(), "app.database_write_lock_failed"));
    EXPECT_NE(log.find("[thumbs] cache clear failed: database is locked"), std::string::npos) << log;
  }
  // Ends the transaction and releases the lock. The one remaining row is the thumbnail stored at
  // the start.
  lib_.exec(lib_.thumbs(), "COMMIT");
  EXPECT_EQ(lib_.scalar(lib_.thumbs(), "SELECT COUNT(*) FROM thumb"), 1);
  locale_flag = kLocaleJa;
}

TEST_F(FillTest, ARebuildDoesNotWaitForResultsOnceTheWriterIsGone) {
  {
    // The inner block frees the lock before the rebuild needs it. Nothing in this test lowers the
    // in-flight count, so a rebuild that waited for it to reach zero would hang.
    auto guard = builder_->queue->state.lock_ignoring_poison();
    guard->in_flight = 1;  // a batch the writer took and never settled
    guard->writer_gone = true;
  }
  EXPECT_TRUE(rebuild_all_thumbnails(*builder_));
}

}  // namespace
}  // namespace torvel
