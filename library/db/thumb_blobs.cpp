// Thumbnail and sprite bytes in thumbs.db.
#include "library/db/thumb_blobs.h"

namespace torvel {
namespace {

// Shared by the single store and ThumbRowBatch, so the parameter order here must match the binds
// in bind_thumb_and_run: media, revision, bytes.
constexpr const char* kStoreThumbSql = "INSERT OR REPLACE INTO thumb (media_id, rev, data) VALUES (?1, ?2, ?3)";
constexpr const char* kDeleteThumbSql = "DELETE FROM thumb WHERE media_id = ?1";
constexpr const char* kDeleteSpriteSql = "DELETE FROM sprite WHERE media_id = ?1";

// The first column of the first row of `stmt`, bound and ready to step.
Result<std::optional<std::vector<std::uint8_t>>, DbError> first_blob(Statement& stmt) {
  // A step has three outcomes: an error is passed on, false means no row and gives a successful
  // nullopt, and true means that column 0 can be read.
  auto row = stmt.step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<std::vector<std::uint8_t>>();
  // column_blob refuses a value stored as anything but a blob instead of converting it.
  auto data = stmt.column_blob(0);
  if (!data) return Err(std::move(data.error()));
  // The value is wrapped even when it has no bytes, so a zero-length blob stays distinct from a
  // missing row.
  return std::optional<std::vector<std::uint8_t>>(std::move(*data));
}

// `sql` must take the media id as ?1 and select the bytes as its first column. The result owns its
// bytes, so it outlives the statement used here.
Result<std::optional<std::vector<std::uint8_t>>, DbError> load_first_blob(Connection& conn, std::string_view sql,
                                                                          std::int64_t media_id) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, media_id); !bound) return Err(std::move(bound.error()));
  return first_blob(*stmt);
}

// Expects a statement that is not in the middle of a run: SQLite refuses to bind to one that has
// been stepped and not reset. The batch methods therefore reset before they call this.
Status<DbError> bind_media_and_run(Statement& stmt, std::int64_t media_id) {
  if (auto bound = stmt.bind_int64(1, media_id); !bound) return Err(std::move(bound.error()));
  return stmt.run();
}

// The first failing bind returns before run, so no row is written with a parameter left over from
// an earlier use.
Status<DbError> bind_thumb_and_run(Statement& stmt, std::int64_t media_id, std::int64_t rev,
                                   std::span<const std::uint8_t> data) {
  if (auto b = stmt.bind_int64(1, media_id); !b) return Err(std::move(b.error()));
  if (auto b = stmt.bind_int64(2, rev); !b) return Err(std::move(b.error()));
  if (auto b = stmt.bind_blob(3, data); !b) return Err(std::move(b.error()));
  return stmt.run();
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>, DbError> load_thumb_blob(Connection& conn,
                                                                          std::int64_t media_id) {
  // The revision is not tested, so a quick thumbnail at revision 1 is returned just like a current
  // one at 2. A caller that needs a current one must check `rev` itself.
  return load_first_blob(conn, "SELECT data FROM thumb WHERE media_id = ?1", media_id);
}

Result<std::optional<std::vector<std::uint8_t>>, DbError> load_sprite_blob(Connection& conn,
                                                                           std::int64_t media_id) {
  return load_first_blob(conn, "SELECT data FROM sprite WHERE media_id = ?1", media_id);
}

// REPLACE removes the old row before inserting, so nothing of it is merged: storing without a
// duration clears one stored earlier.
Status<DbError> store_sprite(Connection& conn, std::int64_t media_id, std::span<const std::uint8_t> data,
                             std::optional<std::int64_t> sample_duration_ms) {
  auto stmt = conn.prepare_cached(
      "INSERT OR REPLACE INTO sprite (media_id, data, sample_duration_ms) VALUES (?1, ?2, ?3)");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
  if (auto b = stmt->bind_blob(2, data); !b) return Err(std::move(b.error()));
  if (auto b = stmt->bind_optional_int64(3, sample_duration_ms); !b) return Err(std::move(b.error()));
  return stmt->run();
}

// Looks its statement up in the connection's cache on each call; ThumbRowBatch::store_thumb does
// the same write with a statement it already holds.
Status<DbError> store_thumb(Connection& conn, std::int64_t media_id, std::int64_t rev,
                            std::span<const std::uint8_t> data) {
  auto stmt = conn.prepare_cached(kStoreThumbSql);
  if (!stmt) return Err(std::move(stmt.error()));
  return bind_thumb_and_run(*stmt, media_id, rev, data);
}

// Without `with_store`, store_ stays a default-constructed Statement, so such a batch may only
// delete. The first prepare that fails ends the call, and the caller gets no half-filled batch.
Result<ThumbRowBatch, DbError> ThumbRowBatch::prepare(Connection& conn, bool with_store) {
  ThumbRowBatch batch;
  if (with_store) {
    auto store = conn.prepare_cached(kStoreThumbSql);
    if (!store) return Err(std::move(store.error()));
    batch.store_ = std::move(*store);
  }
  auto thumb = conn.prepare_cached(kDeleteThumbSql);
  if (!thumb) return Err(std::move(thumb.error()));
  batch.delete_thumb_ = std::move(*thumb);
  auto sprite = conn.prepare_cached(kDeleteSpriteSql);
  if (!sprite) return Err(std::move(sprite.error()));
  batch.delete_sprite_ = std::move(*sprite);
  return batch;
}

Status<DbError> ThumbRowBatch::store_thumb(std::int64_t media_id, std::int64_t rev,
                                           std::span<const std::uint8_t> data) {
  // Resetting before the binds, not after the run, also makes the statement ready again when the
  // previous row failed halfway.
  store_.reset();
  return bind_thumb_and_run(store_, media_id, rev, data);
}

// A DELETE that matches no row still runs to completion, so a media without a thumbnail yields
// success.
Status<DbError> ThumbRowBatch::delete_thumb(std::int64_t media_id) {
  delete_thumb_.reset();
  return bind_media_and_run(delete_thumb_, media_id);
}

Status<DbError> ThumbRowBatch::delete_sprite(std::int64_t media_id) {
  delete_sprite_.reset();
  return bind_media_and_run(delete_sprite_, media_id);
}

// Both the media and the key must match; an entry of the same media under another key gives
// nullopt. `key` is bound as text, never joined into the SQL.
Result<std::optional<std::vector<std::uint8_t>>, DbError> load_edited_blob(Connection& conn, std::int64_t media_id,
                                                                           std::string_view key) {
  auto stmt = conn.prepare_cached("SELECT data FROM edited WHERE media_id = ?1 AND key = ?2");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto bound = stmt->bind_int64(1, media_id); !bound) return Err(std::move(bound.error()));
  if (auto bound = stmt->bind_text(2, key); !bound) return Err(std::move(bound.error()));
  return first_blob(*stmt);
}

// Which row is replaced is decided by the table's uniqueness rule, not by a lookup here, so no
// prior load or delete is needed.
Status<DbError> store_edited_blob(Connection& conn, std::int64_t media_id, std::string_view key,
                                  std::span<const std::uint8_t> data) {
  auto stmt = conn.prepare_cached("INSERT OR REPLACE INTO edited (media_id, key, data) VALUES (?1, ?2, ?3)");
  if (!stmt) return Err(std::move(stmt.error()));
  if (auto b = stmt->bind_int64(1, media_id); !b) return Err(std::move(b.error()));
  if (auto b = stmt->bind_text(2, key); !b) return Err(std::move(b.error()));
  if (auto b = stmt->bind_blob(3, data); !b) return Err(std::move(b.error()));
  return stmt->run();
}

// Outside a caller's transaction each DELETE commits on its own, so an error in the second leaves
// the thumbnails already gone. Rows of `edited` are not touched.
Status<DbError> clear_thumbs(Connection& conn) {
  return conn.execute_batch("DELETE FROM thumb; DELETE FROM sprite;");
}

}  // namespace torvel
