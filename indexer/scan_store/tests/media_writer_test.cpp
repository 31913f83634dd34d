/*
 * Checks how a batch of metadata results is written to the media rows of library.db and the cached
 * pictures of thumbs.db. The tests seed both databases, build results by hand and pass them to one
 * call, then compare its outcome with the rows in both. Between them they cover new and changed
 * files, duplicate links, a locked thumbnail database, cancellation and an empty batch. Real files
 * lie on disk because a duplicate link is checked against the files' present stamps.
 */
#include "indexer/scan_store/media_writer.h"

#include <sqlite3.h>

#include "indexer/scan_store/tests/store_fixture.h"
#include "library/db/db_error.h"

namespace torvel {
namespace {

using testing::stamp_of;
using testing::StoreTest;
using testing::write_file;

class MediaWriter : public StoreTest {
 protected:
  // The base set-up has to run first, since it opens the databases and sets `media`. The four
  // bytes of a.jpg match the size 4 that the tests put in their results.
  void SetUp() override {
    StoreTest::SetUp();
    folder = media / "f";
    write_file(folder / "a.jpg", "aaaa");
    folder_id = add_folder(folder);
  }

  // Builds a result for a file in `folder` with fixed values that the tests look for in the row.
  // The times are made up and differ from those of the file on disk, and `local_mtime_ms` differs
  // from `taken_at`, so a row shows which of the two was used.
  MetadataResult result(const std::string& name, std::uint64_t size, bool is_new) {
    MetadataResult r;
    r.file.name = name;
    r.file.size = size;
    r.file.mtime = 100;
    r.file.mtime_ns = 100'000'000'123;
    r.file.local_mtime_ms = 32'400'100'000;
    r.folder_id = folder_id;
    r.folder_text = "f";
    r.is_new = is_new;
    FileMetadata meta;
    meta.width = 640;
    meta.height = 480;
    meta.taken_at = 1'600'000'000'000;
    meta.gps = GpsPosition{35.5, -139.25};
    meta.camera = "Cam";
    r.metadata = meta;
    return r;
  }

  // Takes the batch by value because the writer consumes it; a test that writes twice has to build
  // its results again.
  Result<MediaWriteOutcome, ScanError> write(std::vector<MetadataResult> batch) {
    return write_media_rows(library, thumbs, std::move(batch), control);
  }

  std::filesystem::path folder;
  std::int64_t folder_id = 0;
};

TEST_F(MediaWriter, NewFileWithQuickThumbnail) {
  auto r = result("a.jpg", 4, true);
  r.quick_thumb = ThumbnailImage{{0xFF, 0xD8, 0x01}, 0x123456, 2, 1};
  auto out = write({std::move(r)});
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_EQ(out->new_media_ids.size(), 1u);
  const std::int64_t id = out->new_media_ids[0];
  EXPECT_EQ(out->added, (std::vector<AddedFile>{{"f", "a.jpg", id}}));
  EXPECT_EQ(out->quick_thumbs, 1u);
  // The colour 1193046 is 0x123456 from the quick thumbnail, in decimal. The times are those of
  // the result, not of the file on disk.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM media WHERE id = " + std::to_string(id) +
                   " AND color = 1193046 AND size = 4 AND mtime = 100 AND mtime_ns = 100000000123 "
                   "AND width = 640 AND height = 480 AND taken_at = 1600000000000 AND lat = 35.5 "
                   "AND lon = -139.25 AND camera = 'Cam' AND kind = 0 AND duplicate_of IS NULL"),
            1);
  // A quick thumbnail is stored with rev 1; the seeded thumbnails in the other tests use rev 2, so
  // the number tells which one a row holds.
  EXPECT_EQ(int_of("SELECT rev FROM thumb WHERE media_id = " + std::to_string(id), &thumbs), 1);
}

TEST_F(MediaWriter, ChangedFileKeepsAnnotationsAndLosesThumbnails) {
  const std::int64_t id = add_media(folder_id, "a.jpg", 1);
  exec("UPDATE media SET star = 1, rating = 3, rotate = 90, edit = '{}', color = 7");
  exec("INSERT INTO thumb VALUES (" + std::to_string(id) +
           ", 2, x'00');"
           "INSERT INTO sprite (media_id, data) VALUES (" +
           std::to_string(id) + ", x'00')",
       &thumbs);
  auto r = result("a.jpg", 4, false);
  r.metadata = FileMetadata{};  // no capture time: taken_at falls back to the local time
  auto out = write({std::move(r)});
  ASSERT_TRUE(out) << out.error().text();
  // The changed file keeps its row and id. The id is still listed in `new_media_ids`, whereas
  // `added` stays empty because the result is not marked new.
  EXPECT_EQ(out->new_media_ids, std::vector<std::int64_t>{id});
  EXPECT_TRUE(out->added.empty());
  // What the user set (star, rating, rotation, edit) survives, while values read from the file are
  // replaced, even by nothing: width falls to 0 and the position to NULL. The colour is cleared
  // too, as no quick thumbnail brings a new one.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM media WHERE id = " + std::to_string(id) +
                   " AND star = 1 AND rating = 3 AND rotate = 90 AND edit = '{}' AND size = 4 AND "
                   "color IS NULL AND width = 0 AND taken_at = 32400100000 AND lat IS NULL"),
            1);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM thumb", &thumbs), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sprite", &thumbs), 0);
}

// thumbs.db held by another program past the busy time-out: the batch fails with the rows as they
// were, so that the next scan finds the files changed and writes them again; the write that then
// succeeds leaves no thumbnail of the old content, whether or not a quick one comes.
TEST_F(MediaWriter, AThumbnailCacheThatCannotBeWrittenLeavesTheRowsForTheNextScan) {
  write_file(folder / "b.jpg", "bbbb");
  const std::int64_t a = add_media(folder_id, "a.jpg", 1);
  const std::int64_t b = add_media(folder_id, "b.jpg", 1);
  for (const std::int64_t id : {a, b}) {
    exec("INSERT INTO thumb VALUES (" + std::to_string(id) +
             ", 2, x'00'); INSERT INTO sprite (media_id, data) VALUES (" + std::to_string(id) + ", x'00')",
         &thumbs);
  }
  // Both rows were seeded with size 1 and the results say 4, so the size shows whether a row was
  // written. Of the two, b.jpg alone brings a quick thumbnail.
  auto batch = [&] {
    std::vector<MetadataResult> rows;
    rows.push_back(result("a.jpg", 4, false));
    rows.push_back(result("b.jpg", 4, false));
    rows.back().quick_thumb = ThumbnailImage{{0xFF, 0xD8, 0x02}, 0x10, 2, 1};
    return rows;
  };
  auto other = open_thumbs_db(dir.path() / "thumbs.db");
  ASSERT_TRUE(other) << other.error().text();
  // BEGIN IMMEDIATE takes the write lock of thumbs.db at once and holds it until the COMMIT below.
  // The DELETE matches none of the seeded rows.
  exec("BEGIN IMMEDIATE; DELETE FROM thumb WHERE media_id = 0", &*other);
  ASSERT_TRUE(thumbs.set_busy_timeout(0));  // fail at once rather than after the 5 s

  auto failed = write(batch());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, sqlite_cause_text(SQLITE_BUSY));  // the program's words for a busy database
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM media WHERE size = 1"), 2);

  exec("COMMIT", &*other);
  auto written = write(batch());
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM media WHERE size = 4"), 2);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM thumb WHERE media_id = " + std::to_string(a), &thumbs), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sprite WHERE media_id = " + std::to_string(a), &thumbs), 0);
  // For b.jpg the quick thumbnail replaces the seeded one, so rev goes from 2 to 1. Its sprite row
  // stays, unlike that of a.jpg, which came without a quick thumbnail.
  EXPECT_EQ(int_of("SELECT rev FROM thumb WHERE media_id = " + std::to_string(b), &thumbs), 1);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sprite WHERE media_id = " + std::to_string(b), &thumbs), 1);
}

TEST_F(MediaWriter, DuplicateLinkKeptOnlyWhileBothFilesMatchTheirStamps) {
  const auto original_dir = media / "orig";
  write_file(original_dir / "o.jpg", "aaaa");
  const std::int64_t original = add_media(add_folder(original_dir), "o.jpg", 4);
  for (bool touch_original : {false, true}) {
    SCOPED_TRACE(touch_original);
    // Each pass starts from a new row for a.jpg with a known colour and a rev 2 thumbnail; the row
    // of the original stays for both passes.
    exec("DELETE FROM media WHERE filename = 'a.jpg'");
    const std::int64_t id = add_media(folder_id, "a.jpg", 4);
    exec("UPDATE media SET color = 7 WHERE id = " + std::to_string(id));
    exec("DELETE FROM thumb; INSERT INTO thumb VALUES (" + std::to_string(id) + ", 2, x'00')", &thumbs);
    auto r = result("a.jpg", 4, true);
    r.file.content_unchanged = true;
    r.file.duplicate_source = original_dir / "o.jpg";
    r.file.duplicate_stamp = stamp_of(folder / "a.jpg");
    r.file.duplicate_source_stamp = stamp_of(original_dir / "o.jpg");
    r.quick_thumb = ThumbnailImage{{1}, 0x10, 1, 1};
    // Rewritten after its stamp was taken, the original no longer matches
    // `duplicate_source_stamp`.
    if (touch_original) write_file(original_dir / "o.jpg", "aaaaa");
    auto out = write({std::move(r)});
    ASSERT_TRUE(out) << out.error().text();
    if (!touch_original) {
      // With both stamps matching, the row is linked and keeps its colour and rev 2 thumbnail; the
      // quick thumbnail is not used, and the file is not reported as added although it is marked
      // new.
      EXPECT_EQ(duplicate_of(id), original);
      EXPECT_EQ(int_of("SELECT color FROM media WHERE id = " + std::to_string(id)), 7);
      EXPECT_EQ(int_of("SELECT rev FROM thumb WHERE media_id = " + std::to_string(id), &thumbs), 2);
      EXPECT_TRUE(out->added.empty());
    } else {
      // With the link refused, the file is handled as one of its own: the quick thumbnail supplies
      // colour and rev 1, and the file counts as added.
      EXPECT_EQ(duplicate_of(id), std::nullopt);
      EXPECT_EQ(int_of("SELECT color FROM media WHERE id = " + std::to_string(id)), 0x10);
      EXPECT_EQ(int_of("SELECT rev FROM thumb WHERE media_id = " + std::to_string(id), &thumbs), 1);
      EXPECT_EQ(out->added.size(), 1u);
    }
  }
}

TEST_F(MediaWriter, CancelledBatchWritesNothing) {
  // The flag is raised before the call, and the writer sees it through `control`, which points to
  // it.
  cancel = true;
  auto out = write({result("a.jpg", 4, true)});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is_cancelled());
  EXPECT_EQ(out.error().text(), "scan cancelled");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM media"), 0);
}

TEST_F(MediaWriter, EmptyBatchSucceedsEmpty) {
  auto out = write({});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->added.empty() && out->new_media_ids.empty());
  EXPECT_EQ(out->quick_thumbs, 0u);
  // An empty batch must not leave a transaction open on the connection.
  EXPECT_FALSE(library.in_transaction());
}

}  // namespace
}  // namespace torvel
