// Thumbnail and sprite bytes.
#include "library/db/thumb_blobs.h"

#include <gtest/gtest.h>

#include "library/db/open.h"
#include "library/db/tests/db_test_support.h"

namespace torvel {
namespace {

using dbtest::rows_of;
using dbtest::TempDir;

using Bytes = std::vector<std::uint8_t>;

// The two stores differ in both bytes and duration, so a store that updated only some columns
// would show up. After 4000 and then nullopt, the duration must read NULL, not the earlier 4000.
TEST(ThumbBlobs, SpriteStoreReplacesTheWholeRow) {
  TempDir dir;
  auto conn = open_thumbs_db(dir / "thumbs.db");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(store_sprite(*conn, 7, Bytes{1, 2, 3}, 4000));
  ASSERT_TRUE(store_sprite(*conn, 7, Bytes{9}, std::nullopt));
  EXPECT_EQ(rows_of(*conn, "SELECT media_id, hex(data), sample_duration_ms FROM sprite"),
            std::vector<std::string>{"7|09|NULL"});
  // The leading * unwraps the Result, leaving the optional to compare, so a missing row and an
  // engine error cannot be confused here.
  EXPECT_EQ(*load_sprite_blob(*conn, 7), Bytes{9});
  // A sprite row is no thumbnail, and a media without rows is no error.
  EXPECT_EQ(*load_thumb_blob(*conn, 7), std::nullopt);
  EXPECT_EQ(*load_sprite_blob(*conn, 8), std::nullopt);
}

TEST(ThumbBlobs, ReadOnlyConnectionLoadsStoredThumbnail) {
  TempDir dir;
  auto conn = open_thumbs_db(dir / "thumbs.db");
  ASSERT_TRUE(conn);
  // Media 4 gets a zero-length blob on purpose: it has a row, so it must load as an empty vector
  // and not as nullopt, the answer for a media without a row.
  ASSERT_TRUE(conn->execute_batch("INSERT INTO thumb VALUES (3, 2, x'FFD8FF'), (4, 2, x'')"));
  auto reader = open_thumbs_db_readonly(dir / "thumbs.db");
  ASSERT_TRUE(reader);
  EXPECT_EQ(*load_thumb_blob(*reader, 3), (Bytes{0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(*load_thumb_blob(*reader, 4), Bytes{});
}

TEST(ThumbBlobs, StoredValueOfWrongTypeIsAnEngineErrorAndChangesNothing) {
  TempDir dir;
  auto conn = open_thumbs_db(dir / "thumbs.db");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->execute_batch("INSERT INTO thumb VALUES (1, 2, 'not bytes'), (2, 2, 42);"
                          "INSERT INTO sprite (media_id, data) VALUES (1, 'text');"));
  struct Case {
    // Both loaders share this signature, so one table drives the same checks through either of
    // them.
    Result<std::optional<Bytes>, DbError> (*load)(Connection&, std::int64_t);
    std::int64_t id;
    const char* message;
  };
  const Case cases[] = {
      {load_thumb_blob, 1, "datatype mismatch: column 0 (data) holds TEXT, not BLOB"},
      {load_thumb_blob, 2, "datatype mismatch: column 0 (data) holds INTEGER, not BLOB"},
      {load_sprite_blob, 1, "datatype mismatch: column 0 (data) holds TEXT, not BLOB"},
  };
  for (const auto& c : cases) {
    auto loaded = c.load(*conn, c.id);
    ASSERT_FALSE(loaded) << c.id;
    EXPECT_EQ(loaded.error().kind, DbErrorKind::Sqlite);
    EXPECT_EQ(loaded.error().text(), c.message);
  }
  // typeof reports the storage class of each value, which proves that the failed loads left the
  // text and the integer unconverted.
  EXPECT_EQ(rows_of(*conn, "SELECT media_id, typeof(data) FROM thumb ORDER BY media_id"),
            (std::vector<std::string>{"1|text", "2|integer"}));
  // The cached statement is usable again after the failure.
  ASSERT_TRUE(conn->execute_batch("INSERT INTO thumb VALUES (5, 2, x'01')"));
  EXPECT_EQ(*load_thumb_blob(*conn, 5), Bytes{1});
}

}  // namespace
}  // namespace torvel
