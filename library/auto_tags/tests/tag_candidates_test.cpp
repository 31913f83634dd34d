#include "library/auto_tags/tag_candidates.h"

#include <gtest/gtest.h>

#include <vector>

#include "library/catalog/tests/catalog_fixture.h"
#include "library/db/in_list.h"

namespace torvel {
namespace {

// Of the ids given, only the still originals of managed folders are candidates, each with its
// recorded version (whole seconds where the row has no nanosecond time); each slice of ids is in
// folder order, then time taken, but a later slice never moves ahead of an earlier one.
TEST(ScanCandidates, AreTheManagedStillOriginalsInFolderOrderSliceBySlice) {
  catalogtest::TempLibrary lib;
  lib.exec(
      "INSERT INTO folder (id, path, name, sort_key, managed) VALUES"
      " (1, '/p', 'p', 'b', 1), (2, '/q', 'q', 'a', 1), (3, '/u', 'u', 'c', 0);"
      "INSERT INTO media (id, folder_id, filename, kind, size, mtime, mtime_ns, width, height, taken_at) VALUES"
      " (1, 1, 'late.jpg', 0, 10, 1700000000, 1700000000123456789, 10, 10, 5),"
      " (2, 2, 'first.jpg', 0, 20, 1700000000, 1700000000000000007, 10, 10, 9),"
      " (3, 1, 'early.jpg', 0, 30, 1700000000, NULL, 10, 10, 1),"
      " (4, 1, 'clip.mp4', 1, 40, 1700000000, NULL, 10, 10, 1),"
      " (5, 3, 'away.jpg', 0, 50, 1700000000, NULL, 10, 10, 1),"
      " (6, 1, 'copy.jpg', 0, 60, 1700000000, NULL, 10, 10, 1),"
      " (7, 2, 'next.jpg', 0, 70, 1700000000, NULL, 10, 10, 1);"
      "UPDATE media SET duplicate_of = 1 WHERE id = 6;");
  std::vector<std::int64_t> ids = {1, 2, 3, 4, 5, 6};
  for (std::int64_t absent = 1000; ids.size() < kInListChunk; ++absent) ids.push_back(absent);
  ids.push_back(7);

  auto candidates = read_scan_candidates(lib.conn(), ids);
  ASSERT_TRUE(candidates) << candidates.error().text();
  struct Expected {
    std::int64_t id;
    const char* path;
    std::int64_t size;
    std::int64_t mtime_ns;
    bool has_mtime_ns;
  };
  const std::vector<Expected> expected = {
      {2, "/q/first.jpg", 20, 1700000000000000007, true},
      {3, "/p/early.jpg", 30, 1700000000000000000, false},
      {1, "/p/late.jpg", 10, 1700000000123456789, true},
      {7, "/q/next.jpg", 70, 1700000000000000000, false},
  };
  ASSERT_EQ(candidates->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ScanCandidate& got = (*candidates)[i];
    EXPECT_EQ(got.media_id, expected[i].id) << i;
    EXPECT_EQ(got.path, expected[i].path) << i;
    EXPECT_EQ(got.size, expected[i].size) << i;
    EXPECT_EQ(got.mtime_ns, expected[i].mtime_ns) << i;
    EXPECT_EQ(got.has_mtime_ns, expected[i].has_mtime_ns) << i;
  }
}

}  // namespace
}  // namespace torvel
