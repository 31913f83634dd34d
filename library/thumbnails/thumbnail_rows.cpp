// The thumbs.db presence reads and the rows' clear (thumbnail_rows.h).
#include "library/thumbnails/thumbnail_rows.h"

#include <string>

#include "library/db/in_list.h"
#include "library/db/thumb_revision.h"

namespace torvel {
namespace {

// The first column of every remaining row of `st`, as a set.
Result<std::unordered_set<std::int64_t>, DbError> read_id_set(Statement& st) {
  // A set folds repeated ids into one. On an error the ids gathered so far are dropped, so a
  // caller never gets a partial answer.
  std::unordered_set<std::int64_t> ids;
  while (true) {
    auto more = st.step();
    if (!more) return Err(more.error());
    if (!*more) return ids;
    auto id = st.column_int64(0);
    if (!id) return Err(id.error());
    ids.insert(*id);
  }
}

// The ids among `ids` that `head` followed by an IN list over them yields, a statement per chunk of
// kInListChunk. With `current_only`, the revision is bound to ?1 and the list starts at ?2.
Result<std::unordered_set<std::int64_t>, DbError> ids_in_chunks(Connection& thumbs,
                                                                std::span<const std::int64_t> ids,
                                                                const char* head, bool current_only) {
  std::unordered_set<std::int64_t> found;
  // With the revision at ?1, a chunk of three ids takes ?2, ?3 and ?4. The placeholders and
  // bind_in_list must be given the same start, or ids would be bound to the wrong parameters.
  const int first = current_only ? 2 : 1;
  auto asked = for_each_in_chunk(ids, [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
    // `head` must end inside the open parenthesis of its IN list, which is closed here.
    auto st = thumbs.prepare(head + in_list_placeholders(chunk.size(), first) + ")");
    if (!st) return Err(st.error());
    if (current_only) {
      // Each chunk has a statement of its own, so the revision has to be bound again every time.
      if (auto b = st->bind_int64(1, kCurrentThumbRevision); !b) return b;
    }
    if (auto b = bind_in_list(*st, chunk, first); !b) return b;
    auto part = read_id_set(*st);
    if (!part) return Err(part.error());
    // Moves the new ids over without copying; an id already found stays behind in `part` and goes
    // away with it.
    found.merge(*part);
    return {};
  });
  if (!asked) return Err(asked.error());
  return found;
}

}  // namespace

Result<std::unordered_set<std::int64_t>, DbError> current_thumb_ids_of_chunk(Connection& thumbs,
                                                                             std::span<const std::int64_t> ids) {
  auto st = thumbs.prepare("SELECT media_id,rev FROM thumb WHERE media_id IN (" +
                           in_list_placeholders(ids.size()) + ")");
  if (!st) return Err(st.error());
  if (auto b = bind_in_list(*st, ids); !b) return Err(b.error());
  std::unordered_set<std::int64_t> current;
  while (true) {
    auto more = st->step();
    if (!more) return Err(more.error());
    if (!*more) return current;
    auto id = st->column_int64(0);
    auto rev = st->column_int64(1);
    if (!id) return Err(id.error());
    if (!rev) return Err(rev.error());
    // A row of a later revision counts as current too. An older one is left out, just like an id
    // with no row at all.
    if (*rev >= kCurrentThumbRevision) current.insert(*id);
  }
}

Result<std::unordered_set<std::int64_t>, DbError> current_thumb_ids_among(Connection& thumbs,
                                                                          std::span<const std::int64_t> ids) {
  // The flag must agree with the SQL: true only for a text that tests the revision against ?1.
  return ids_in_chunks(thumbs, ids, kCurrentThumbIdsAmongSql, true);
}

Result<std::unordered_set<std::int64_t>, DbError> sprite_ids_among(Connection& thumbs,
                                                                   std::span<const std::int64_t> ids) {
  // Sprites are matched by id alone, with no revision test, so the list starts at ?1.
  return ids_in_chunks(thumbs, ids, "SELECT media_id FROM sprite WHERE media_id IN (", false);
}

Result<std::unordered_set<std::int64_t>, DbError> all_current_thumb_ids(Connection& thumbs) {
  auto st = thumbs.prepare("SELECT media_id FROM thumb WHERE rev >= ?1");
  if (!st) return Err(st.error());
  if (auto b = st->bind_int64(1, kCurrentThumbRevision); !b) return Err(b.error());
  return read_id_set(*st);
}

Result<std::unordered_set<std::int64_t>, DbError> all_sprite_ids(Connection& thumbs) {
  auto st = thumbs.prepare("SELECT media_id FROM sprite");
  if (!st) return Err(st.error());
  return read_id_set(*st);
}

Status<DbError> clear_thumb_and_sprite_rows(Connection& thumbs, std::span<const std::int64_t> ids) {
  return with_transaction(thumbs, TransactionMode::Deferred, [&]() -> Status<DbError> {
    // There is no IF NOT EXISTS and no drop afterwards, so the table outlives the commit. A second
    // call on the same connection fails here instead of deleting the earlier ids again.
    if (auto r = thumbs.execute_batch("CREATE TEMP TABLE clear_cache_media (media_id INTEGER PRIMARY KEY);"); !r)
      return r;
    for (std::int64_t id : ids) {
      // The ids are a primary key, so OR IGNORE lets a repeated id pass instead of failing the
      // whole clear. The text is the same for every id, which makes the cached statement
      // worthwhile.
      auto insert = thumbs.prepare_cached("INSERT OR IGNORE INTO clear_cache_media(media_id) VALUES (?1)");
      if (!insert) return Err(insert.error());
      if (auto b = insert->bind_int64(1, id); !b) return b;
      if (auto r = insert->run(); !r) return r;
    }
    if (auto r =
            thumbs.execute_batch("DELETE FROM thumb WHERE media_id IN (SELECT media_id FROM clear_cache_media)");
        !r)
      return r;
    // This last status also decides the transaction: if it fails, the thumbnail deletes above are
    // undone with it.
    return thumbs.execute_batch("DELETE FROM sprite WHERE media_id IN (SELECT media_id FROM clear_cache_media)");
  });
}

}  // namespace torvel
