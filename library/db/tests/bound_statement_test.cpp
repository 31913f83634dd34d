// Statements run over a list of parameters: each kind of value lands in its parameter as that
// type, a failure comes back as the database's error, and only a cached statement rests in the
// connection's cache afterwards.
#include "library/db/bound_statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>

namespace torvel {
namespace {

Connection memory_db() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->execute_batch("CREATE TABLE t (a, b, c, d);"));
  return std::move(*conn);
}

TEST(BoundStatement, ValuesAreBoundInOrderAsTheirTypes) {
  Connection conn = memory_db();
  ASSERT_TRUE(run_with_params(
      conn, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)",
      {std::int64_t{7}, std::string("seven"), std::optional<std::int64_t>(), std::optional<std::string>("x")}));
  auto stmt = prepare_with_params(conn, "SELECT typeof(a), a, b, typeof(c), d FROM t WHERE a = ?1 AND b = ?2",
                                  {std::int64_t{7}, std::string("seven")});
  ASSERT_TRUE(stmt) << stmt.error().text();
  auto row = stmt->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(stmt->column_text(0).value(), "integer");
  EXPECT_EQ(stmt->column_int64(1).value(), 7);
  EXPECT_EQ(stmt->column_text(2).value(), "seven");
  EXPECT_EQ(stmt->column_text(3).value(), "null");
  EXPECT_EQ(stmt->column_text(4).value(), "x");
}

TEST(BoundStatement, OnlyCachedStatementsRestInTheCache) {
  Connection conn = memory_db();
  ASSERT_TRUE(run_with_params(conn, "INSERT INTO t (a) VALUES (?1)", {std::int64_t{1}}, Prepare::Uncached));
  EXPECT_EQ(conn.cached_statement_count(), 0u);
  ASSERT_TRUE(run_with_params(conn, "INSERT INTO t (a) VALUES (?1)", {std::int64_t{2}}));
  EXPECT_EQ(conn.cached_statement_count(), 1u);

  auto missing = run_with_params(conn, "INSERT INTO nowhere VALUES (?1)", {std::int64_t{1}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("nowhere"), std::string::npos) << missing.error().text();
  auto extra = run_with_params(conn, "INSERT INTO t (a) VALUES (?1)", {std::int64_t{1}, std::int64_t{2}});
  EXPECT_FALSE(extra);  // more values than parameters
}

}  // namespace
}  // namespace torvel
