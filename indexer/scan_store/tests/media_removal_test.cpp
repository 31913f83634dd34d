#include "indexer/scan_store/media_removal.h"

#include <sqlite3.h>

#include "indexer/scan_store/tests/store_fixture.h"
#include "library/db/writer_lock.h"

namespace torvel {
namespace {

using testing::StoreTest;

class MediaRemoval : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    managed = add_folder("/m");
    unmanaged = add_folder("/u", false);
  }
  Status<ScanError> remove(std::vector<std::int64_t> ids) {
    return delete_media_row(library, thumbs, ids, false, control);
  }
  std::int64_t managed = 0, unmanaged = 0;
};

TEST_F(MediaRemoval, DeletedOriginalHandsItsCopiesToTheBestRemainingOne) {
  struct Case {
    std::vector<std::int64_t> deleted;
    std::map<std::int64_t, std::optional<std::int64_t>> links;  // remaining id -> duplicate_of
  } cases[] = {
      // A (1) with B (5, unmanaged) and C (9, managed): C becomes the original.
      {{1}, {{5, 9}, {9, std::nullopt}}},
      // A and C together: B becomes the original.
      {{1, 9}, {{5, std::nullopt}}},
      // A duplicate alone: nothing else changes.
      {{5}, {{1, std::nullopt}, {9, 1}}},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM media");
    add_media(managed, "a.jpg", 1, std::nullopt, 1);
    add_media(unmanaged, "b.jpg", 1, 1, 5);
    add_media(managed, "c.jpg", 1, 1, 9);
    for (std::int64_t id : c.deleted) {
      exec("INSERT INTO thumb VALUES (" + std::to_string(id) + ", 2, x'00')", &thumbs);
    }
    ASSERT_TRUE(remove(c.deleted));
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM media"), static_cast<std::int64_t>(c.links.size()));
    for (auto [id, link] : c.links) EXPECT_EQ(duplicate_of(id), link) << id;
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM thumb", &thumbs), 0);
  }
}

TEST_F(MediaRemoval, EmptyListTouchesNothingAndTakesNoLock) {
  // The call runs while the lock is held, so it would deadlock if it took the lock.
  auto held = with_library_write(library, TransactionMode::Deferred, [&]() -> Status<ScanError> {
    EXPECT_TRUE(remove({}));
    return {};
  });
  ASSERT_TRUE(held);
}

TEST_F(MediaRemoval, CancelDuringTheThumbnailPhaseKeepsTheMediaRows) {
  const std::int64_t id = add_media(managed, "a.jpg", 1);
  exec("INSERT INTO thumb VALUES (" + std::to_string(id) + ", 2, x'00')", &thumbs);
  // The cancel arrives as the thumbs.db transaction commits.
  sqlite3_commit_hook(
      thumbs.handle(),
      [](void* flag) {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        return 0;
      },
      &cancel);
  auto out = remove({id});
  sqlite3_commit_hook(thumbs.handle(), nullptr, nullptr);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is_cancelled());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM media"), 1);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM thumb", &thumbs), 0);
}

TEST_F(MediaRemoval, RepointMovesOriginalsOutOfUnmanagedFolders) {
  // r (1) unmanaged, with managed duplicates 7 and 4 and the unmanaged duplicate 2.
  add_media(unmanaged, "r.jpg", 1, std::nullopt, 1);
  add_media(unmanaged, "d2.jpg", 1, 1, 2);
  add_media(managed, "d4.jpg", 1, 1, 4);
  add_media(managed, "d7.jpg", 1, 1, 7);
  // s (10) unmanaged with only unmanaged duplicates: left alone.
  add_media(unmanaged, "s.jpg", 2, std::nullopt, 10);
  add_media(unmanaged, "s2.jpg", 2, 10, 11);
  ASSERT_TRUE(repoint_duplicates_to_managed(library));
  EXPECT_EQ(duplicate_of(4), std::nullopt);
  for (std::int64_t id : {1, 2, 7}) EXPECT_EQ(duplicate_of(id), 4) << id;
  EXPECT_EQ(duplicate_of(10), std::nullopt);
  EXPECT_EQ(duplicate_of(11), 10);
}

}  // namespace
}  // namespace torvel
