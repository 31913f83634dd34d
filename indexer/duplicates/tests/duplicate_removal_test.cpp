/*
 * Runs remove_duplicate_items on real folders, sidecars and a library database, and checks that a
 * batch either goes through whole or leaves marks and rows as they were. With true as the last
 * argument, names are marked excluded in each folder's sidecar before the rows are deleted, so a
 * failure at either step leaves marks to put back. With false, rows go and sidecars are left
 * alone. Failures are provoked with a read-only folder, a link in place of a folder and an SQL
 * trigger.
 */
#include "indexer/duplicates/duplicate_removal.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "indexer/duplicates/tests/duplicates_fixture.h"
#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_entries.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Starts each test with four rows, 1.jpg and 2.jpg in both a and b, where only a's 2.jpg is
// already marked. After a failed batch, the marks of a must therefore be exactly 2.jpg: an empty
// set would mean the restoration wiped an older mark.
class RemovalTest : public DuplicatesTest {
 protected:
  void SetUp() override {
    DuplicatesTest::SetUp();
    a = folder("a");
    b = folder("b");
    a1 = file(a, "a", "1.jpg", "x");
    a2 = file(a, "a", "2.jpg", "x");
    b1 = file(b, "b", "1.jpg", "x");
    b2 = file(b, "b", "2.jpg", "x");
    // Marked before the call: must stay marked whatever happens.
    ASSERT_TRUE(write_library_excluded((media / "a").string(), std::vector<std::string>{"2.jpg"}, true));
  }
  // A sidecar that cannot be read fails the test here, and the empty set returned lets the
  // remaining checks run.
  std::set<std::string> marks(const std::string& f) {
    auto names = read_library_excluded((media / f).string());
    EXPECT_TRUE(names);
    return names ? *names : std::set<std::string>{};
  }
  std::int64_t media_count() { return *int_of("SELECT COUNT(*) FROM media"); }

  std::int64_t a = 0, b = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
};

TEST_F(RemovalTest, ExclusionMarksEachFolderThenDeletesTheRows) {
  // The ids of folder a are not adjacent, and a2 is marked already, so the batch must group by
  // folder and accept an existing mark. Three of four rows go, leaving b2, which also keeps folder
  // b alive.
  const std::vector<std::int64_t> ids{a1, b1, a2};
  ASSERT_TRUE(remove_duplicate_items(paths(), ids, true));
  EXPECT_THAT(marks("a"), UnorderedElementsAre("1.jpg", "2.jpg"));
  EXPECT_THAT(marks("b"), ElementsAre("1.jpg"));
  EXPECT_EQ(media_count(), 1);
  EXPECT_TRUE(fs::exists(media / "a" / "1.jpg"));  // excluded, not deleted
  // The folder whose last media went is gone too.
  EXPECT_EQ(*int_of("SELECT COUNT(*) FROM folder WHERE id = " + std::to_string(a)), 0);
}

TEST_F(RemovalTest, AFailedSidecarWriteRestoresTheMarksAndDeletesNothing) {
  ::chmod((media / "b").c_str(), 0555);
  // Mode 0555 stops an ordinary user from creating a sidecar in b, while a stays writable. Write
  // permission is given back before the first assertion, so an early return cannot leave the
  // folder locked.
  auto removed = remove_duplicate_items(paths(), std::vector<std::int64_t>{a1, b1}, true);
  ::chmod((media / "b").c_str(), 0755);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, DuplicateErrorKind::Sidecar);
  EXPECT_THAT(marks("a"), ElementsAre("2.jpg"));
  EXPECT_TRUE(marks("b").empty());
  EXPECT_EQ(media_count(), 4);
}

TEST_F(RemovalTest, ARestorationThatFailsTooIsReportedAfterTheFailure) {
  // A sidecar already in b: putting b's marks back is then a write too, and fails as the marking did.
  ASSERT_TRUE(write_library_excluded((media / "b").string(), std::vector<std::string>{"2.jpg"}, true));
  ::chmod((media / "b").c_str(), 0555);
  auto removed = remove_duplicate_items(paths(), std::vector<std::int64_t>{a1, b1}, true);
  ::chmod((media / "b").c_str(), 0755);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, DuplicateErrorKind::Sidecar);
  const std::string& message = removed.error().message;
  const std::size_t at = message.find(kRestoreAlsoFailedText);
  ASSERT_NE(at, std::string::npos) << message;
  // The message reads: first failure, kRestoreAlsoFailedText, then folder, colon and the
  // restoration's own failure. Both writes fail in the same way, so the text before the separator
  // must reappear at the end.
  const std::string failure = message.substr(0, at);
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(message.substr(at + std::string(kRestoreAlsoFailedText).size()),
            (media / "b").string() + ": " + failure);
  // Folder a was put back; b keeps what it had.
  EXPECT_THAT(marks("a"), ElementsAre("2.jpg"));
  EXPECT_THAT(marks("b"), ElementsAre("2.jpg"));
  EXPECT_EQ(media_count(), 4);
}

// Marks are written from the folder's root: a folder reached through a link that replaced one of
// its parents fails the batch, and nothing is written into the link's target.
TEST_F(RemovalTest, AFolderBelowALinkIsNotMarked) {
  exec("INSERT INTO root (path, policy) VALUES ('" + media.string() + "', 2)");
  const std::int64_t d = folder("c/d");
  const std::int64_t d1 = file(d, "c/d", "1.jpg", "y");
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "d");
  // After the rename and the link, the stored path c/d still resolves, but to outside/d. A writer
  // that simply followed the path would succeed there, so the empty folder checked below is the
  // real proof.
  fs::rename(media / "c", media / "c.moved");
  fs::create_directory_symlink(outside, media / "c");

  auto removed = remove_duplicate_items(paths(), std::vector<std::int64_t>{a1, d1}, true);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, DuplicateErrorKind::Sidecar);
  // The failed folder is tried again when the marks are put back, and is refused again.
  EXPECT_EQ(removed.error().message.rfind(kSidecarFolderIsLinkText, 0), 0u) << removed.error().message;
  EXPECT_TRUE(fs::is_empty(outside / "d"));
  EXPECT_THAT(marks("a"), ElementsAre("2.jpg"));
  // Four rows from the fixture plus d1.
  EXPECT_EQ(media_count(), 5);
}

TEST_F(RemovalTest, AFailedDeletionRestoresEveryMark) {
  // The trigger lets the marks be written and then aborts the row deletion, which reaches the
  // restoration from the database side. SQLite's own text, "refused", must come through unchanged.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto removed = remove_duplicate_items(paths(), std::vector<std::int64_t>{a1, b1}, true);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, DuplicateErrorKind::Database);
  EXPECT_EQ(removed.error().message, "refused");
  EXPECT_THAT(marks("a"), ElementsAre("2.jpg"));
  EXPECT_TRUE(marks("b").empty());
  EXPECT_EQ(media_count(), 4);
}

TEST_F(RemovalTest, RefusesTheWholeBatchBeforeAnyChange) {
  // A repeated id and an id of zero are both refused as malformed.
  for (const std::vector<std::int64_t>& bad : {std::vector<std::int64_t>{a1, a1}, std::vector<std::int64_t>{0}}) {
    auto removed = remove_duplicate_items(paths(), bad, true);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, kBadRemovalIdsText);
  }
  // a1 is valid in both batches below, so a mark on a's 1.jpg would show that work began before
  // every id had been checked.
  exec("UPDATE folder SET managed = 0 WHERE id = " + std::to_string(b));
  auto unmanaged = remove_duplicate_items(paths(), std::vector<std::int64_t>{a1, b1}, true);
  ASSERT_FALSE(unmanaged);
  EXPECT_EQ(unmanaged.error().message, std::string(kNotManagedText) + " (id=" + std::to_string(b1) + ")");
  auto missing = remove_duplicate_items(paths(), std::vector<std::int64_t>{a1, 999}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "ライブラリ項目がありません (id=999)");
  EXPECT_THAT(marks("a"), ElementsAre("2.jpg"));
  EXPECT_EQ(media_count(), 4);
  // An empty batch is a success, not a malformed request.
  EXPECT_TRUE(remove_duplicate_items(paths(), {}, true));
}

TEST_F(RemovalTest, TheTrashCleanUpNeverReadsASidecar) {
  // Parsing this sidecar would fail, so success shows that the row deletion does not depend on it.
  write_file(media / "b" / ".lumora-desk.json", "{ not json");
  ASSERT_TRUE(remove_duplicate_items(paths(), std::vector<std::int64_t>{b1}, false));
  EXPECT_EQ(media_count(), 3);
}

}  // namespace
}  // namespace torvel::testing
