// The loan of long-lived connections to one scan: what is lent, what comes back, and in what state.
#include "indexer/scan_pipeline/scan_connections.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "indexer/scan_pipeline/tests/scan_fixture.h"

namespace torvel {
namespace {

using namespace torvel::testing;

std::string single_text(Connection& conn, const char* sql) {
  auto q = conn.prepare(sql);
  if (!q || !q->step().value_or(false)) return "<none>";
  return q->column_text(0).value_or("<not text>");
}

TEST(ConnectionLoan, LendsBothAndTakesThemBackWithoutAnOpenTransaction) {
  ScratchDir dir;
  const LibraryPaths paths = library_paths(dir.path());
  HeldConnections held;
  open_held_connections(held, paths);
  ASSERT_TRUE(held.library);
  ASSERT_TRUE(held.thumbs);
  sqlite3* const library = held.library.handle();
  sqlite3* const thumbs = held.thumbs.handle();
  {
    Connection slot_library, slot_thumbs;
    ConnectionLoan loan(&held, slot_library, slot_thumbs);
    ASSERT_TRUE(loan.active());
    EXPECT_EQ(slot_library.handle(), library);
    EXPECT_EQ(slot_thumbs.handle(), thumbs);
    EXPECT_FALSE(held.library);
    // A scan that fails inside a transaction of its own leaves it open.
    ASSERT_TRUE(slot_library.execute_batch(
        "BEGIN; INSERT INTO folder (path, name, sort_key) VALUES ('/half', 'half', '')"));
  }
  EXPECT_EQ(held.library.handle(), library);
  EXPECT_EQ(held.thumbs.handle(), thumbs);
  EXPECT_FALSE(held.library.in_transaction());
  EXPECT_EQ(single_text(held.library, "SELECT count(*) || '' FROM folder"), "0");
  // Opening again keeps what is open.
  open_held_connections(held, paths);
  EXPECT_EQ(held.library.handle(), library);
}

TEST(ConnectionLoan, LendsNothingUnlessBothAreOpen) {
  ScratchDir dir;
  const LibraryPaths paths = library_paths(dir.path());
  HeldConnections held;
  open_held_connections(held, paths);
  held.thumbs = Connection();
  sqlite3* const library = held.library.handle();
  Connection slot_library, slot_thumbs;
  {
    ConnectionLoan loan(&held, slot_library, slot_thumbs);
    EXPECT_FALSE(loan.active());
    EXPECT_FALSE(slot_library);
  }
  EXPECT_EQ(held.library.handle(), library);
  ConnectionLoan none(nullptr, slot_library, slot_thumbs);
  EXPECT_FALSE(none.active());
}

std::int64_t single_int(Connection& conn, const char* sql) {
  auto q = conn.prepare(sql);
  if (!q || !q->step().value_or(false)) return -1;
  return q->column_int64(0).value_or(-1);
}

// Commits that grow the log well past SQLite's own checkpoint threshold: with it in force the
// database file takes the pages as the log grows; while a deferral lasts it does not, and the
// pages reach it as the deferral ends, with the threshold given back.
TEST(CheckpointDeferral, ChecksTheLogInOnlyAsItEnds) {
  for (const bool deferred : {false, true}) {
    SCOPED_TRACE(deferred);
    ScratchDir dir;
    const LibraryPaths paths = library_paths(dir.path());
    HeldConnections held;
    open_held_connections(held, paths);
    ASSERT_TRUE(held.library && held.thumbs);
    ASSERT_TRUE(held.library.execute_batch("CREATE TABLE filler (b BLOB)"));
    const auto start_size = std::filesystem::file_size(paths.library_db);
    const auto grow = [&] {
      for (int commit = 0; commit < 40; ++commit) {
        ASSERT_TRUE(held.library.execute_batch(
            "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)"
            " INSERT INTO filler SELECT randomblob(4000) FROM n; COMMIT"));
      }
    };
    if (!deferred) {
      grow();
      EXPECT_GT(std::filesystem::file_size(paths.library_db), start_size + 1000 * 4096);
      continue;
    }
    {
      const CheckpointDeferral deferral(held);
      EXPECT_EQ(single_int(held.library, "PRAGMA wal_autocheckpoint"), kDeferredCheckpointPages);
      EXPECT_EQ(single_int(held.thumbs, "PRAGMA wal_autocheckpoint"), kDeferredCheckpointPages);
      grow();
      EXPECT_EQ(std::filesystem::file_size(paths.library_db), start_size);
    }
    EXPECT_GT(std::filesystem::file_size(paths.library_db), start_size + 1900 * 4096);
    EXPECT_EQ(single_int(held.library, "PRAGMA wal_autocheckpoint"), 1000);
    EXPECT_EQ(single_int(held.thumbs, "PRAGMA wal_autocheckpoint"), 1000);
  }
}

}  // namespace
}  // namespace torvel
