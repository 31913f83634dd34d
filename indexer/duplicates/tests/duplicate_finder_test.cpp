#include "indexer/duplicates/duplicate_finder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "indexer/duplicates/tests/duplicates_fixture.h"

namespace torvel::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST_F(DuplicatesTest, FindsExactlyTheByteIdenticalGroupsOfAGeneratedTree) {
  const auto a = folder("a");
  const auto b = folder("b");
  const auto c = folder("c", false);
  const std::string x = content(100, 1);
  const auto x1 = file(a, "a", "x1.jpg", x);
  const auto x2 = file(b, "b", "x2.jpg", x);
  exec("UPDATE media SET rating = 3 WHERE id = " + std::to_string(x2));
  const auto x3 = file(a, "a", "x3.jpg", x);
  // A hard link of x3 and a symbolic link to x1: never grouped with what they name.
  fs::create_hard_link(media / "a" / "x3.jpg", media / "a" / "hard.jpg");
  add_media(a, "hard.jpg", 100);
  fs::create_symlink(media / "a" / "x1.jpg", media / "b" / "link.jpg");
  add_media(b, "link.jpg", 100);
  file(c, "c", "x4.jpg", x);  // an unmanaged folder is not listed
  const std::string y = content(200, 2);
  const auto y1 = file(a, "a", "y1.jpg", y);
  const auto y2 = file(b, "b", "y2.jpg", y);
  // y1 again through a folder that is a link to a: one file by two names, never a group of its own.
  fs::create_directory_symlink(media / "a", media / "alias");
  add_media(add_folder(media / "alias"), "y1.jpg", 200);
  file(a, "a", "z.jpg", content(200, 3));  // same size, other bytes
  // A unique size is ruled out without opening the file: unreadable, yet not skipped.
  file(a, "a", "unique.jpg", content(333, 4));
  ::chmod((media / "a" / "unique.jpg").c_str(), 0);
  // Same size, same first and last 64 KiB, different in the middle: no group.
  std::string big = content(300000, 5);
  file(a, "a", "big1.mov", big);
  big[150000] ^= 1;
  file(b, "b", "big2.mov", big);
  const auto e1 = file(a, "a", "e1.jpg", "");
  const auto e2 = file(b, "b", "e2.jpg", "");
  // Skipped while listing: a directory, a FIFO, a missing file, an unsafe name.
  fs::create_directory(media / "a" / "dir.jpg");
  add_media(a, "dir.jpg", 0);
  ASSERT_EQ(::mkfifo((media / "a" / "fifo.jpg").c_str(), 0644), 0);
  add_media(a, "fifo.jpg", 0);
  add_media(a, "missing.jpg", 5);
  add_media(a, "a\\\\b.jpg", 5);

  auto found = find();
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->groups.size(), 3u);
  EXPECT_EQ(found->groups[0].keep_id, x2);  // the annotated copy
  EXPECT_THAT(ids_of(found->groups[0]), ElementsAre(x2, x1, x3));
  EXPECT_THAT(ids_of(found->groups[1]), ElementsAre(y1, y2));
  EXPECT_THAT(ids_of(found->groups[2]), ElementsAre(e1, e2));
  EXPECT_TRUE(found->groups[0].items[0].has_annotations);
  EXPECT_EQ(found->groups[0].items[1].path, (media / "a" / "x1.jpg").string());
  EXPECT_EQ(found->groups[0].items[1].stamp, stamp_of(media / "a" / "x1.jpg"));

  // 4 + 4 + 2 + 2 files share a size; 5 entries were skipped while listing.
  const DuplicateProgress final_counts{12, 12, 3, 5};
  EXPECT_EQ(found->progress, final_counts);
  ASSERT_GE(published.size(), 3u);
  EXPECT_EQ(published[0], DuplicateProgress{});
  EXPECT_EQ(published[1], (DuplicateProgress{0, 12, 0, 5}));
  EXPECT_EQ(published.back(), final_counts);
}

TEST_F(DuplicatesTest, AnEmptyLibraryAndDistinctFilesFindNothing) {
  auto empty = find();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->groups.empty());
  EXPECT_EQ(empty->progress, DuplicateProgress{});

  const auto a = folder("a");
  for (unsigned i = 0; i < 3; ++i) file(a, "a", "f" + std::to_string(i), content(50, i));
  auto distinct = find();
  ASSERT_TRUE(distinct);
  EXPECT_TRUE(distinct->groups.empty());
  EXPECT_EQ(distinct->progress, (DuplicateProgress{3, 3, 0, 0}));
}

TEST_F(DuplicatesTest, CancelEndsTheRunAtTheNextCheckPoint) {
  const auto a = folder("a");
  for (int i = 0; i < 4; ++i) file(a, "a", "f" + std::to_string(i), content(64, 7));
  cancel_at_checked = 2;
  auto found = find();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, DuplicateErrorKind::Cancelled);
  EXPECT_EQ(found.error().message, "検出をキャンセルしました");
  EXPECT_EQ(published.back().checked, 2u);
}

TEST_F(DuplicatesTest, AnAcceptedTagCountsOnlyForTheVersionItWasMadeFor) {
  const auto a = folder("a");
  const auto old_tag = file(a, "a", "a.jpg", content(10, 1));
  const auto current_tag = file(a, "a", "b.jpg", content(10, 1));
  const auto mtime_ns = [&](const std::string& name) {
    return std::to_string(static_cast<std::int64_t>(*stamp_of(media / "a" / name).modified));
  };
  for (auto [id, ns] : {std::pair{old_tag, std::string("1")}, std::pair{current_tag, mtime_ns("b.jpg")}}) {
    exec("INSERT INTO auto_tag_scan (media_id, size, mtime_ns, model_key, vocab_rev, state) VALUES (" +
         std::to_string(id) + ", 10, " + ns + ", 'm', 1, 'complete')");
    exec("INSERT INTO auto_tag (media_id, concept_id, score, status) VALUES (" + std::to_string(id) +
         ", 'cat', 0.9, 'accepted')");
  }
  auto found = find();
  ASSERT_TRUE(found);
  ASSERT_EQ(found->groups.size(), 1u);
  EXPECT_EQ(found->groups[0].keep_id, current_tag);
  EXPECT_TRUE(found->groups[0].items[0].has_annotations);
  EXPECT_FALSE(found->groups[0].items[1].has_annotations);
}

TEST_F(DuplicatesTest, AnUnopenableLibraryFailsAsADatabaseError) {
  auto found = find_duplicates(dir.path() / "nowhere" / "library.db", cancel, {});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind, DuplicateErrorKind::Database);
}

}  // namespace
}  // namespace torvel::testing
