// The visibility rule on a small catalogue: which duplicate copies the user's work keeps, and that
// an unmanaged folder hides everything, under either folder alias.
#include "library/db/visible_media.h"

#include <gtest/gtest.h>

#include "library/db/open.h"
#include "library/db/tests/db_test_support.h"

namespace torvel {
namespace {

TEST(VisibleMedia, CopiesStayVisibleOnlyThroughTheUsersWork) {
  dbtest::TempDir dir;
  auto conn = open_library_db(dir / "library.db");
  ASSERT_TRUE(conn);
  // Ids 1-8 lie in the managed folder 1, ids 9-10 in the unmanaged folder 2; every copy names 1.
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '/a', 'a', 'a', 1), (2, '/b', 'b', 'b', 0);"
      "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES"
      " (1, 1, 'original.jpg', 0, 1, 1, 1, 1), (2, 1, 'plain.jpg', 0, 1, 1, 1, 1),"
      " (3, 1, 'starred.jpg', 0, 1, 1, 1, 1), (4, 1, 'rotated.jpg', 0, 1, 1, 1, 1),"
      " (5, 1, 'edited.jpg', 0, 1, 1, 1, 1), (6, 1, 'tagged.jpg', 1, 1, 1, 1, 1),"
      " (7, 1, 'history.jpg', 0, 1, 1, 1, 1), (8, 1, 'rated.jpg', 0, 1, 1, 1, 1),"
      " (9, 2, 'elsewhere.jpg', 0, 1, 1, 1, 1), (10, 2, 'starred-elsewhere.jpg', 0, 1, 1, 1, 1);"
      "UPDATE media SET duplicate_of = 1 WHERE id BETWEEN 2 AND 8 OR id = 10;"
      "UPDATE media SET star = 1 WHERE id IN (3, 10);"
      "UPDATE media SET rotate = 1 WHERE id = 4;"
      "UPDATE media SET edit = '{}' WHERE id = 5;"
      "INSERT INTO tag (media_id, name) VALUES (6, 'sea');"
      "INSERT INTO edit_history (media_id, cur, past, future) VALUES (7, NULL, '[]', '[]');"
      "UPDATE media SET rating = 3 WHERE id = 8;"));
  const std::vector<std::string> visible{"1", "3", "4", "5", "6", "7"};
  EXPECT_EQ(dbtest::rows_of(*conn, "SELECT m.id FROM media m JOIN folder f ON f.id = m.folder_id WHERE " +
                                       visible_media::condition("f") + " ORDER BY m.id"),
            visible);
  EXPECT_EQ(dbtest::rows_of(*conn, "SELECT m.id FROM media m JOIN folder fd ON fd.id = m.folder_id WHERE " +
                                       visible_media::condition("fd") + " ORDER BY m.id"),
            visible);
}

}  // namespace
}  // namespace torvel
