// The loan of long-lived connections to one scan: what is lent, what comes back, and in what state.
#include "indexer/scan_pipeline/scan_connections.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace torvel
