// The rows of thumbs.db: byte access for the thumb scheme and the sprite delivery, the writes of
// the scan and the thumbnail writer, and the edited-thumbnail cache's rows. These run through the
// connection's statement cache and take no lock: thumbs.db writes rely on the busy timeout. A
// writer that stores many rows runs them inside its own transaction (ThumbRowBatch for the scan's
// batches).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// The stored thumbnail of `media_id`; nullopt when it has no row. A data value that is not a
// blob, like any engine error, is a Sqlite DbError.
Result<std::optional<std::vector<std::uint8_t>>, DbError> load_thumb_blob(Connection& conn, std::int64_t media_id);

// The stored sprite of `media_id`, with the same answers as load_thumb_blob.
Result<std::optional<std::vector<std::uint8_t>>, DbError> load_sprite_blob(Connection& conn,
                                                                           std::int64_t media_id);

// Stores (replacing the whole row) the sprite of `media_id`; an absent duration is stored NULL.
// One statement of its own: no explicit transaction, no writer lock.
Status<DbError> store_sprite(Connection& conn, std::int64_t media_id, std::span<const std::uint8_t> data,
                             std::optional<std::int64_t> sample_duration_ms);

// Stores (replacing the whole row) the thumbnail of `media_id` at revision `rev`.
Status<DbError> store_thumb(Connection& conn, std::int64_t media_id, std::int64_t rev,
                            std::span<const std::uint8_t> data);

// The cached edited thumbnail of `media_id` under `key` (table `edited`), with the same answers
// as load_thumb_blob.
Result<std::optional<std::vector<std::uint8_t>>, DbError> load_edited_blob(Connection& conn, std::int64_t media_id,
                                                                           std::string_view key);

// Stores (replacing the whole row) the edited thumbnail of `media_id` under `key`.
Status<DbError> store_edited_blob(Connection& conn, std::int64_t media_id, std::string_view key,
                                  std::span<const std::uint8_t> data);

// Deletes every thumbnail and every sprite row: one script (execute_batch), for a catalogue that
// holds no media. No explicit transaction, no writer lock.
Status<DbError> clear_thumbs(Connection& conn);

// The same thumbnail stores and deletes for a batch of many media inside the caller's
// transaction: each statement is prepared once, through the connection's cache, and reset for
// every row, so the batch looks up no statement per row. Must not outlive its connection.
class ThumbRowBatch {
 public:
  // Prepares the thumbnail store (only `with_store`), then the thumbnail delete and the sprite
  // delete.
  static Result<ThumbRowBatch, DbError> prepare(Connection& conn, bool with_store);

  // As store_thumb; only on a batch prepared `with_store`.
  Status<DbError> store_thumb(std::int64_t media_id, std::int64_t rev, std::span<const std::uint8_t> data);
  // Deletes the thumbnail row, or the sprite row, of `media_id`; none there is no error.
  Status<DbError> delete_thumb(std::int64_t media_id);
  Status<DbError> delete_sprite(std::int64_t media_id);

 private:
  ThumbRowBatch() = default;
  Statement store_;
  Statement delete_thumb_;
  Statement delete_sprite_;
};

}  // namespace torvel
