// The engine wrapper: typed column access, the statement cache and transactions.
#include "library/db/connection.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "library/db/tests/db_test_support.h"

namespace torvel {
namespace {

using dbtest::TempDir;

// CREATE lets the file tests open a path that does not exist yet. NOMUTEX leaves the connection
// without a mutex of its own, so one thread at a time may use it.
constexpr int kRw = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// Each call gives a new, empty database that no other connection can see, so the cases of a
// table-driven test never find each other's rows. EXPECT is used because ASSERT can only return
// from a void function.
Connection open_memory() {
  auto conn = Connection::open(":memory:", kRw);
  EXPECT_TRUE(conn.has_value());
  return std::move(*conn);
}

TEST(Connection, TypedGettersRefuseOtherStoredTypes) {
  Connection conn = open_memory();
  // One row holding each storage class; each getter accepts only its own (REAL also INTEGER),
  // the optional forms also NULL.
  auto stmt = conn.prepare("SELECT 7, 1.5, 'text', x'0102', NULL");
  ASSERT_TRUE(stmt);
  // The getters read the current row, so the statement is stepped once here and stays on this row
  // for every check below.
  ASSERT_TRUE(dbtest::next_row(*stmt));
  struct Getter {
    const char* name;
    // Reduces getters of different result types to one question, whether the read succeeded, so
    // that they fit in one table.
    std::function<bool(int)> ok;
    std::vector<int> accepted;  // columns it must read
  };
  const Getter getters[] = {
      {"int64", [&](int i) { return stmt->column_int64(i).has_value(); }, {0}},
      {"double", [&](int i) { return stmt->column_double(i).has_value(); }, {0, 1}},
      {"text", [&](int i) { return stmt->column_text(i).has_value(); }, {2}},
      {"blob", [&](int i) { return stmt->column_blob(i).has_value(); }, {3}},
      {"optional_int64", [&](int i) { return stmt->column_optional_int64(i).has_value(); }, {0, 4}},
      {"optional_double", [&](int i) { return stmt->column_optional_double(i).has_value(); }, {0, 1, 4}},
      {"optional_text", [&](int i) { return stmt->column_optional_text(i).has_value(); }, {2, 4}},
      {"optional_blob", [&](int i) { return stmt->column_optional_blob(i).has_value(); }, {3, 4}},
  };
  // Every getter meets every column, so wrongly accepted types are caught as well as wrongly
  // refused ones. For example, optional_double lists 0, 1 and 4: it must read 7, 1.5 and NULL, and
  // refuse the text in column 2 and the blob in column 3.
  for (const auto& g : getters) {
    for (int column = 0; column < 5; ++column) {
      bool expected = std::find(g.accepted.begin(), g.accepted.end(), column) != g.accepted.end();
      EXPECT_EQ(g.ok(column), expected) << g.name << " on column " << column;
    }
  }
  EXPECT_EQ(*stmt->column_int64(0), 7);
  EXPECT_EQ(*stmt->column_text(2), "text");
  EXPECT_EQ(*stmt->column_blob(3), (std::vector<std::uint8_t>{1, 2}));
  // Two layers: the arrow passes through the successful result, and has_value then asks the
  // optional inside it. A NULL is thus a successful read of no value, not an error.
  EXPECT_FALSE(stmt->column_optional_text(4)->has_value());

  auto wrong = stmt->column_blob(2);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, DbErrorKind::Sqlite);
  EXPECT_EQ(wrong.error().code, SQLITE_MISMATCH);
  EXPECT_EQ(wrong.error().text(), "datatype mismatch: column 2 ('text') holds TEXT, not BLOB");
}

TEST(Connection, EmptyTextAndBlobBindAsThemselvesNotNull) {
  Connection conn = open_memory();
  auto stmt = conn.prepare("SELECT typeof(?1), typeof(?2), typeof(?3)");
  ASSERT_TRUE(stmt);
  // A default string_view has a null data pointer, and SQLite binds NULL when it is handed a null
  // pointer for text or a blob. The bind calls have to keep empty and NULL apart themselves.
  // Parameters count from 1, while the columns read below count from 0.
  ASSERT_TRUE(stmt->bind_text(1, std::string_view()));
  ASSERT_TRUE(stmt->bind_blob(2, std::span<const std::uint8_t>()));
  ASSERT_TRUE(stmt->bind_optional_int64(3, std::nullopt));
  ASSERT_TRUE(dbtest::next_row(*stmt));
  EXPECT_EQ(*stmt->column_text(0), "text");
  EXPECT_EQ(*stmt->column_text(1), "blob");
  EXPECT_EQ(*stmt->column_text(2), "null");
}

TEST(Connection, EngineErrorsCarryCodeAndMessage) {
  Connection conn = open_memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x INTEGER UNIQUE); INSERT INTO t VALUES (1);"));
  auto stmt = conn.prepare_cached("INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_int64(1, 1));
  auto run = stmt->run();
  ASSERT_FALSE(run);
  // This is the extended result code; the primary code would be plain SQLITE_CONSTRAINT, which
  // does not tell a UNIQUE violation from other constraints.
  EXPECT_EQ(run.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(run.error().text(), "UNIQUE constraint failed: t.x");

  // A syntax error already appears when the statement is prepared, before any step.
  auto bad = conn.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "near \"SELEC\": syntax error");
  auto batch = conn.execute_batch("INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().text(), "no such table: missing");
  // Only one statement per prepared Statement: a second one would silently never run.
  EXPECT_FALSE(conn.prepare("SELECT 1; SELECT 2"));
  EXPECT_TRUE(conn.prepare("SELECT 1;  \n"));
}

TEST(Connection, CachedStatementComesBackResetWithBindingsCleared) {
  Connection conn = open_memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);"));
  const char* sql = "SELECT x, ?1 FROM t ORDER BY x";
  sqlite3_stmt* first_handle = nullptr;
  {
    auto stmt = conn.prepare_cached(sql);
    ASSERT_TRUE(stmt);
    // Kept only to compare addresses later; the Statement that lends it is gone after this block.
    first_handle = stmt->handle();
    ASSERT_TRUE(stmt->bind_int64(1, 42));
    ASSERT_TRUE(dbtest::next_row(*stmt));  // dropped in the middle of its rows
  }
  EXPECT_EQ(conn.cached_statement_count(), 1u);
  auto again = conn.prepare_cached(sql);
  ASSERT_TRUE(again);
  // The same handle shows that the cached statement was reused and not compiled anew, which makes
  // the next two checks meaningful: its position and binding must have been cleared.
  EXPECT_EQ(again->handle(), first_handle);
  ASSERT_TRUE(dbtest::next_row(*again));
  EXPECT_EQ(*again->column_int64(0), 1);  // starts from the first row again
  EXPECT_TRUE(again->column_is_null(1));  // the old binding is gone
  {
    // The same SQL in use twice at once: the second user gets a statement of its own.
    auto nested = conn.prepare_cached(sql);
    ASSERT_TRUE(nested);
    EXPECT_NE(nested->handle(), again->handle());
  }
}

TEST(Connection, StatementCacheKeepsTheMostRecentUpToItsCapacity) {
  Connection conn = open_memory();
  // Each number makes a different SQL text, so no iteration can reuse an earlier statement. Each
  // one is dropped at the end of its iteration, and the last four would take the cache past its
  // capacity.
  for (std::size_t i = 0; i < kStatementCacheCapacity + 4; ++i) {
    auto stmt = conn.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt);
  }
  EXPECT_EQ(conn.cached_statement_count(), kStatementCacheCapacity);
}

// The outcome of one with_transaction body, and what must be in the table afterwards.
enum class Outcome { Succeeds, Fails, Throws };

TEST(Connection, TransactionCommitsOnlyWhenTheBodySucceeds) {
  struct Case {
    Outcome outcome;
    const char* rows_after;
  };
  const Case cases[] = {{Outcome::Succeeds, "1"}, {Outcome::Fails, "0"}, {Outcome::Throws, "0"}};
  for (const auto& c : cases) {
    Connection conn = open_memory();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x)"));
    auto body = [&]() -> Status<std::string> {
      // The insert comes before the chosen outcome, so a count of 0 afterwards proves that a row
      // was written and then undone.
      if (auto inserted = conn.execute_batch("INSERT INTO t VALUES (1)"); !inserted) {
        return Err(inserted.error().text());
      }
      if (c.outcome == Outcome::Fails) return Err("gave up");
      if (c.outcome == Outcome::Throws) throw std::runtime_error("unexpected");
      return {};
    };
    if (c.outcome == Outcome::Throws) {
      // The body's exception must still reach the caller; the checks after the branch then show
      // that the transaction was closed on the way out.
      EXPECT_THROW((void)with_transaction(conn, TransactionMode::Deferred, body), std::runtime_error);
    } else {
      auto result = with_transaction(conn, TransactionMode::Deferred, body);
      EXPECT_EQ(result.has_value(), c.outcome == Outcome::Succeeds);
      if (!result) {
        EXPECT_EQ(result.error(), "gave up");
      }
    }
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(dbtest::single(conn, "SELECT count(*) FROM t"), c.rows_after);
  }
}

// A store's own transaction inside a caller's: the inner body's writes go with its own outcome,
// and last only when the outer transaction commits.
TEST(Connection, TransactionInsideATransactionUndoesOnlyItsOwnWrites) {
  struct Case {
    Outcome inner;
    bool outer_fails;
    const char* rows_after;
  };
  // The outer body writes 1, then the inner one writes 2. If the inner body fails or throws, only
  // 2 is undone and "1" remains; if the inner succeeds but the outer fails, both go and the list
  // is empty.
  const Case cases[] = {{Outcome::Succeeds, false, "1,2"},
                        {Outcome::Fails, false, "1"},
                        {Outcome::Throws, false, "1"},
                        {Outcome::Succeeds, true, ""}};
  for (const auto& c : cases) {
    Connection conn = open_memory();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (x)"));
    auto inner = [&]() -> Status<std::string> {
      if (auto inserted = conn.execute_batch("INSERT INTO t VALUES (2)"); !inserted) {
        return Err(inserted.error().text());
      }
      if (c.inner == Outcome::Fails) return Err("inner gave up");
      if (c.inner == Outcome::Throws) throw std::runtime_error("unexpected");
      return {};
    };
    auto outer = with_transaction(conn, TransactionMode::Deferred, [&]() -> Status<std::string> {
      if (auto inserted = conn.execute_batch("INSERT INTO t VALUES (1)"); !inserted) {
        return Err(inserted.error().text());
      }
      // The exception is caught inside the outer body. If it went further, the outer transaction
      // would be undone too, and the row 1 expected in the Throws case would be lost.
      try {
        // SQLite refuses a BEGIN while a transaction is open, so the inner call cannot simply
        // issue one, even though it asks for Immediate.
        auto done = with_transaction(conn, TransactionMode::Immediate, inner);
        EXPECT_EQ(done.has_value(), c.inner == Outcome::Succeeds);
      } catch (const std::runtime_error&) {
        EXPECT_EQ(c.inner, Outcome::Throws);
      }
      EXPECT_TRUE(conn.in_transaction());
      if (c.outer_fails) return Err("outer gave up");
      return {};
    });
    EXPECT_EQ(outer.has_value(), !c.outer_fails);
    EXPECT_FALSE(conn.in_transaction());
    // Over no rows group_concat gives NULL, which the helper would print as "NULL"; coalesce turns
    // it into the empty text the last case expects. The subquery sorts the rows to keep the list
    // in order.
    EXPECT_EQ(dbtest::single(conn, "SELECT coalesce(group_concat(x), '') FROM (SELECT x FROM t ORDER BY x)"),
              c.rows_after);
  }
}

TEST(Connection, ImmediateTransactionTakesTheWriteLockAtBegin) {
  // Two connections can only compete for a lock on a shared file. The directory is declared first
  // so that it is destroyed last, after both connections have closed.
  TempDir dir;
  auto path = dir / "t.db";
  auto a = Connection::open(path, kRw);
  auto b = Connection::open(path, kRw);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (x);"));
  // With no timeout b fails at once. Waiting could not help, since a's transaction ends only after
  // this same thread returns from the body.
  ASSERT_TRUE(b->set_busy_timeout(0));
  for (auto mode : {TransactionMode::Deferred, TransactionMode::Immediate}) {
    auto result = with_transaction(*a, mode, [&]() -> Status<DbError> {
      // While a's transaction has written nothing, only an immediate one blocks another writer.
      auto other = b->execute_batch("BEGIN IMMEDIATE");
      EXPECT_EQ(other.has_value(), mode == TransactionMode::Deferred);
      if (other) {
        // Gives the write lock back; if b kept it, a's immediate transaction in the next round
        // could not begin.
        EXPECT_TRUE(b->execute_batch("ROLLBACK"));
      }
      return {};
    });
    EXPECT_TRUE(result);
  }
}

}  // namespace
}  // namespace torvel
