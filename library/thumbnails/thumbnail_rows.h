// Which media hold a thumbnail or a sprite row in thumbs.db, for the thumbnail builder's queue
// fill, and the rebuilds' clearing of those rows. The fill calls the readers on read-only
// connections of its own; each prepares its statements afresh, outside the statement cache (an IN
// list's text changes with its length), and takes no lock. The clear runs its own transaction and
// relies on the busy time-out, as every thumbs.db write does. Errors are the engine's DbError; a
// stored value of another type than the column's is a Sqlite DbError from the typed getters.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>

#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"

namespace torvel {

// Of `ids` (at most kInListChunk, one statement bound from ?1), those whose thumbnail row is of
// kCurrentThumbRevision or more; the statement reads each row's revision and the test is made here.
Result<std::unordered_set<std::int64_t>, DbError> current_thumb_ids_of_chunk(Connection& thumbs,
                                                                             std::span<const std::int64_t> ids);

// Of `ids`, asked in chunks of kInListChunk, those whose thumbnail row is of kCurrentThumbRevision
// or more; the statement tests the revision (?1, the ids from ?2).
Result<std::unordered_set<std::int64_t>, DbError> current_thumb_ids_among(Connection& thumbs,
                                                                          std::span<const std::int64_t> ids);

// Of `ids`, asked in chunks of kInListChunk, those that have a sprite row.
Result<std::unordered_set<std::int64_t>, DbError> sprite_ids_among(Connection& thumbs,
                                                                   std::span<const std::int64_t> ids);

// Every media id whose thumbnail row is of kCurrentThumbRevision or more.
Result<std::unordered_set<std::int64_t>, DbError> all_current_thumb_ids(Connection& thumbs);

// Every media id that has a sprite row.
Result<std::unordered_set<std::int64_t>, DbError> all_sprite_ids(Connection& thumbs);

// Deletes the thumbnail and sprite rows of `ids` in one transaction of its own (BEGIN DEFERRED),
// through the temporary table clear_cache_media, so that the deletes are two statements whatever
// the number of ids. On any error the transaction is rolled back and nothing is deleted. The
// connection must be one that has not made that table before (a fresh one) and holds no
// transaction.
Status<DbError> clear_thumb_and_sprite_rows(Connection& thumbs, std::span<const std::int64_t> ids);

}  // namespace torvel
