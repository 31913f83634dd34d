// On-demand sprites and the failed-sprite memo.
#include "indexer/video/video_sprite_store.h"

#include <gtest/gtest.h>

#include "indexer/video/tests/library_fixture.h"
#include "library/db/thumb_blobs.h"

namespace torvel {
namespace {

// Checks that a failed sprite is not tried again until its file changes, and that a finished
// sprite comes from the thumbnail database. The first test drives the memo by itself; the others
// call video_sprite_bytes with a library fixture and a fresh memo. Swapping the real ffmpeg
// environment for one without ffmpeg shows which path a request took, because a request that still
// needs the program fails with its own text.
TEST(FailedSpriteMemo, RemembersOnlyTheUnchangedFile) {
  FailedSpriteMemo memo;
  FileStamp stamp{std::nullopt, FileIdentity{1, 2}, 100};
  EXPECT_FALSE(memo.failed_unchanged(7, "/v/a.mp4", stamp));
  memo.record(7, "/v/a.mp4", stamp);
  EXPECT_TRUE(memo.failed_unchanged(7, "/v/a.mp4", stamp));
  EXPECT_TRUE(memo.failed_unchanged(7, "/v//a.mp4", stamp)) << "paths compare by component";

  // Only the size differs from the recorded stamp, 101 against 100, and that alone must make the
  // memo miss.
  FileStamp grown = stamp;
  grown.size = 101;
  EXPECT_FALSE(memo.failed_unchanged(7, "/v/a.mp4", grown));
  EXPECT_FALSE(memo.failed_unchanged(7, "/v/a.mp4", stamp)) << "the stale entry was removed";

  // The mismatch above dropped the entry, so it has to be recorded again before the path can be
  // tested by itself.
  memo.record(7, "/v/a.mp4", stamp);
  EXPECT_FALSE(memo.failed_unchanged(7, "/w/a.mp4", stamp)) << "moved";
  memo.record(8, "/v/b.mp4", stamp);
  memo.forget(8);
  EXPECT_FALSE(memo.failed_unchanged(8, "/v/b.mp4", stamp));
}

// Needs no ffmpeg, since the sprite is put into the store by hand.
TEST(VideoSpriteBytes, StoredSpriteIsServedWithoutTheCatalogue) {
  test::LibraryFixture lib;
  {
    auto thumbs = open_thumbs_db(lib.paths().thumbs_db);
    ASSERT_TRUE(thumbs);
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 1, 2, 3};
    ASSERT_TRUE(store_sprite(*thumbs, 5, jpeg, 8000));
  }
  // With the catalogue gone and no ffmpeg in the environment, the stored row for id 5 is the one
  // source left for these bytes.
  std::filesystem::remove(lib.paths().library_db);
  FailedSpriteMemo memo;
  auto bytes = video_sprite_bytes(lib.paths(), 5, test::no_ffmpeg_env(), memo);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 1, 2, 3}));
}

TEST(VideoSpriteBytes, MadeOnceStoredThenServed) {
  TORVEL_REQUIRE_FFMPEG();
  test::LibraryFixture lib;
  test::copy_as("h264.mp4", lib.media_dir(), "clip.mp4");
  lib.add_media(3, "clip.mp4", 1, 2000);
  lib.add_media(4, "photo.heic", 0);
  FailedSpriteMemo memo;

  auto made = video_sprite_bytes(lib.paths(), 3, test::real_env(), memo);
  ASSERT_TRUE(made) << made.error();
  auto thumbs = open_thumbs_db_readonly(lib.paths().thumbs_db);
  ASSERT_TRUE(thumbs);
  auto stored = load_sprite_blob(*thumbs, 3);
  // Two checks in one: the read itself worked, and it found a sprite for this id.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, *made);
  // The clip is unchanged but ffmpeg is now absent, so success here means nothing was generated a
  // second time.
  auto again = video_sprite_bytes(lib.paths(), 3, test::no_ffmpeg_env(), memo);
  ASSERT_TRUE(again) << "served from thumbs.db: " << again.error();

  auto photo = video_sprite_bytes(lib.paths(), 4, test::real_env(), memo);
  ASSERT_FALSE(photo);
  EXPECT_EQ(photo.error(), "not a video: 4");
  // Id 99 was never added, yet it must fail with the same wording as the photo, which does have a
  // row.
  auto unknown = video_sprite_bytes(lib.paths(), 99, test::real_env(), memo);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "not a video: 99");
}

TEST(VideoSpriteBytes, BrokenVideoIsRememberedUntilItChanges) {
  TORVEL_REQUIRE_FFMPEG();
  test::LibraryFixture lib;
  const auto file = test::copy_as("broken.mp4", lib.media_dir(), "broken.mp4");
  lib.add_media(9, "broken.mp4", 1);
  FailedSpriteMemo memo;

  auto first = video_sprite_bytes(lib.paths(), 9, test::real_env(), memo);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("ffmpeg sprite failed: ")) << first.error();
  // The second request starts no ffmpeg: a missing program would give another text.
  auto second = video_sprite_bytes(lib.paths(), 9, test::no_ffmpeg_env(), memo);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "sprite generation already failed for unchanged video: 9");

  // Appending text changes the file's size, so the stamp taken at the first failure no longer
  // matches.
  test::write_text(file, test::read_text(file) + "more bytes");
  auto third = video_sprite_bytes(lib.paths(), 9, test::no_ffmpeg_env(), memo);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), "ffmpeg not found") << "the changed file is tried again";
}

}  // namespace
}  // namespace torvel
