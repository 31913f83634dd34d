// IN lists over bound parameters: the chunks a long list is cut into, the placeholder text, a
// statement that takes one chunk after another parameter, and rows read over a long list.
#include "library/db/in_list.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "library/db/tests/db_test_support.h"

namespace torvel {
namespace {

// Gives the ids 1 to n in order, so the id at index i is i + 1 and the edges of a chunk follow
// from the counts alone. With n = 0 the list is empty.
std::vector<std::int64_t> ids_up_to(std::size_t n) {
  std::vector<std::int64_t> ids(n);
  std::iota(ids.begin(), ids.end(), 1);
  return ids;
}

TEST(InList, ListsAreCutInOrderIntoChunksOfTheBudget) {
  struct Case {
    std::size_t ids;
    std::vector<std::size_t> chunks;
  };
  // No chunk size is passed, so these cases test the default of 400. A list of 400 fills one chunk
  // exactly, 401 leaves a chunk of 1, and 1000 is cut as 400 + 400 + 200. For an empty list the
  // callback must not run at all, not even with an empty chunk.
  const Case cases[] = {{0, {}}, {1, {1}}, {400, {400}}, {401, {400, 1}}, {1000, {400, 400, 200}}};
  for (const Case& c : cases) {
    const std::vector<std::int64_t> ids = ids_up_to(c.ids);
    std::vector<std::size_t> sizes;
    // The sizes alone would not show an id that was lost, repeated or moved, so the chunks are
    // also joined again and compared with the whole list.
    std::vector<std::int64_t> seen;
    auto walked = for_each_in_chunk(ids, [&](std::span<const std::int64_t> chunk) -> Status<> {
      sizes.push_back(chunk.size());
      seen.insert(seen.end(), chunk.begin(), chunk.end());
      return {};
    });
    ASSERT_TRUE(walked);
    EXPECT_EQ(sizes, c.chunks) << c.ids << " ids";
    EXPECT_EQ(seen, ids);
  }
}

TEST(InList, FirstFailingChunkEndsTheWalk) {
  const std::vector<std::int64_t> ids = ids_up_to(10);
  std::vector<std::int64_t> firsts;
  auto walked = for_each_in_chunk(
      ids,
      [&](std::span<const std::int64_t> chunk) -> Status<> {
        // Recorded before the check for failure, so the failing chunk itself appears in the
        // result. With chunks of 2 the ten ids start chunks at 1, 3, 5, 7 and 9; the error at 5
        // must keep 7 and 9 from being visited.
        firsts.push_back(chunk.front());
        if (chunk.front() == 5) return Err("chunk from 5 failed");
        return {};
      },
      2);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), "chunk from 5 failed");
  EXPECT_EQ(firsts, (std::vector<std::int64_t>{1, 3, 5}));
}

TEST(InList, PlaceholdersNumberTheListFromItsFirstParameter) {
  EXPECT_EQ(in_list_placeholders(0), "");
  EXPECT_EQ(in_list_placeholders(3), "?1,?2,?3");
  // The second argument is the number of the first placeholder, so two ids from 2 give ?2 and ?3
  // and leave ?1 free for another parameter.
  EXPECT_EQ(in_list_placeholders(2, 2), "?2,?3");

  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->execute_batch("CREATE TABLE t (id INTEGER, kind INTEGER);"
                          "INSERT INTO t VALUES (1, 0), (2, 1), (3, 1), (4, 1), (5, 0);"));
  const std::vector<std::int64_t> ids{4, 5, 2};
  // The kind takes ?1 and the three ids take ?2 to ?4. The first number given here must match the
  // one given to bind_in_list below, or the ids would be bound to the wrong parameters.
  auto stmt = conn->prepare("SELECT id FROM t WHERE kind = ?1 AND id IN (" + in_list_placeholders(ids.size(), 2) +
                            ") ORDER BY id");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_int64(1, 1));
  ASSERT_TRUE(bind_in_list(*stmt, ids, 2));
  std::vector<std::int64_t> found;
  while (dbtest::next_row(*stmt)) found.push_back(*stmt->column_int64(0));
  // Rows 2, 3 and 4 have kind 1, but 3 is not in the list, and 5 is in the list with kind 0. What
  // remains comes in the order of ORDER BY, not of the list.
  EXPECT_EQ(found, (std::vector<std::int64_t>{2, 4}));
}

// Rows come chunk after chunk in the list's order, each chunk in its statement's order; an id in
// two chunks is read in both; the first failing row ends the read with its error.
TEST(InList, RowsAreReadChunkAfterChunkUntilTheFirstFailure) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(
      "CREATE TABLE t (id INTEGER PRIMARY KEY);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1000) INSERT INTO t SELECT i FROM n;"));
  std::vector<std::int64_t> ids(ids_up_to(kInListChunk + 1));
  std::reverse(ids.begin(), ids.end());  // the first chunk holds 401 .. 2, the second 1
  ids.push_back(401);                    // and 401 again
  std::vector<std::int64_t> read;
  auto done = read_rows_in_chunks(*conn, "SELECT id FROM t WHERE id IN (", ") ORDER BY id", ids,
                                  [&](const Statement& row) -> Status<DbError> {
                                    read.push_back(*row.column_int64(0));
                                    return {};
                                  });
  ASSERT_TRUE(done) << done.error().text();
  // Starts as 1 .. 401 and loses its first id, which gives the 2 .. 401 of the first chunk in
  // ascending order. The second chunk holds 1 and 401, sorted within itself, so 1 follows 401 in
  // the whole result.
  std::vector<std::int64_t> expected = ids_up_to(kInListChunk + 1);
  expected.erase(expected.begin());
  expected.insert(expected.end(), {1, 401});
  EXPECT_EQ(read, expected);

  read.clear();
  auto stopped = read_rows_in_chunks(*conn, "SELECT id FROM t WHERE id IN (", ") ORDER BY id", ids,
                                     [&](const Statement& row) -> Status<DbError> {
                                       read.push_back(*row.column_int64(0));
                                       // The row is stored before the error is returned, so the
                                       // third one is still in the list: 2, 3, 4. The rest of the
                                       // first chunk and the whole second chunk must stay unread.
                                       if (read.size() == 3) return Err(DbError::sqlite(SQLITE_ABORT, "stop"));
                                       return {};
                                     });
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().text().find("stop"), std::string::npos) << stopped.error().text();
  EXPECT_EQ(read, (std::vector<std::int64_t>{2, 3, 4}));
}

}  // namespace
}  // namespace torvel
