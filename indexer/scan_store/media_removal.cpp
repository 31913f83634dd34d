// Removal of media rows and re-pointing of duplicates. Every re-pointing of a removal happens
// before any row is deleted, so no UPDATE ever names a row that is already gone.
#include "indexer/scan_store/media_removal.h"

#include <optional>
#include <set>
#include <utility>

#include "indexer/scan_store/folder_rows.h"
#include "library/db/bound_statement.h"
#include "library/db/writer_lock.h"

namespace torvel {
namespace {

// The ids a one-parameter id query yields for `param` (from the connection's cache).
Result<std::vector<std::int64_t>, DbError> ids_of(Connection& conn, const char* sql, std::int64_t param) {
  auto statement = conn.prepare_cached(sql);
  if (!statement) return Err(std::move(statement.error()));
  if (auto b = statement->bind_int64(1, param); !b) return Err(std::move(b.error()));
  return query_media_ids(*statement);
}

}  // namespace

Status<ScanError> delete_media_row(Connection& library, Connection& thumbs, std::span<const std::int64_t> ids,
                                   bool refresh_sort_keys, const ScanControl& control) {
  if (auto gate = wait_scan_gate(control); !gate) return gate;
  if (ids.empty()) return {};

  auto thumbs_gone = with_transaction(thumbs, TransactionMode::Deferred, [&]() -> Status<DbError> {
    auto thumb = thumbs.prepare_cached("DELETE FROM thumb WHERE media_id = ?1");
    if (!thumb) return Err(std::move(thumb.error()));
    auto sprite = thumbs.prepare_cached("DELETE FROM sprite WHERE media_id = ?1");
    if (!sprite) return Err(std::move(sprite.error()));
    for (std::int64_t id : ids) {
      thumb->reset();
      sprite->reset();
      Status<DbError> s = thumb->bind_int64(1, id);
      if (s) s = thumb->run();
      if (s) s = sprite->bind_int64(1, id);
      if (s) s = sprite->run();
      if (!s) return s;
    }
    return {};
  });
  if (!thumbs_gone) return Err(db_failure(thumbs_gone.error()));

  if (control.cancelled()) return Err(ScanError::cancelled());
  if (auto gate = wait_scan_gate(control); !gate) return gate;

  return with_library_write(library, TransactionMode::Immediate, [&]() -> Status<ScanError> {
    if (control.cancelled()) return Err(ScanError::cancelled());
    const std::set<std::int64_t> deleting(ids.begin(), ids.end());
    for (std::int64_t original : ids) {
      auto copies = ids_of(library,
                           "SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE "
                           "m.duplicate_of = ?1 ORDER BY f.managed DESC, m.id",
                           original);
      if (!copies) return Err(db_failure(copies.error()));
      std::optional<std::int64_t> heir;
      for (std::int64_t copy : *copies) {
        if (!deleting.contains(copy)) {
          heir = copy;
          break;
        }
      }
      if (!heir) continue;
      if (auto s = run_with_params(library, "UPDATE media SET duplicate_of = ?1 WHERE duplicate_of = ?2",
                                   {*heir, original});
          !s) {
        return Err(db_failure(s.error()));
      }
      if (auto s = run_with_params(library, "UPDATE media SET duplicate_of = NULL WHERE id = ?1", {*heir}); !s) {
        return Err(db_failure(s.error()));
      }
    }
    auto remove = library.prepare_cached("DELETE FROM media WHERE id = ?1");
    if (!remove) return Err(db_failure(remove.error()));
    for (std::int64_t id : ids) {
      remove->reset();
      Status<DbError> s = remove->bind_int64(1, id);
      if (s) s = remove->run();
      if (!s) return Err(db_failure(s.error()));
    }
    if (refresh_sort_keys) {
      if (auto s = refresh_folder_sort_keys(library); !s) return Err(db_failure(s.error()));
    }
    if (control.cancelled()) return Err(ScanError::cancelled());
    return {};
  });
}

Status<DbError> repoint_duplicates_to_managed(Connection& library) {
  // Only an original in an unmanaged folder is re-pointed. Without such a folder (no root was
  // removed) there is nothing to find, and the search below would still read every media row,
  // at the end of every scan.
  {
    auto unmanaged = library.prepare_cached("SELECT 1 FROM folder WHERE managed=0 LIMIT 1");
    if (!unmanaged) return Err(std::move(unmanaged.error()));
    auto any = unmanaged->step();
    if (!any) return Err(std::move(any.error()));
    if (!*any) return {};
  }
  // The whole list is read before anything changes.
  std::vector<std::int64_t> originals;
  {
    auto query = library.prepare(
        "SELECT DISTINCT r.id FROM media r JOIN folder rf ON rf.id=r.folder_id WHERE rf.managed=0 "
        "AND EXISTS ( SELECT 1 FROM media d JOIN folder df ON df.id=d.folder_id WHERE "
        "d.duplicate_of=r.id AND df.managed=1)");
    if (!query) return Err(std::move(query.error()));
    while (true) {
      auto id = next_media_id_row(*query);
      if (!id) return Err(std::move(id.error()));
      if (!*id) break;
      originals.push_back(**id);
    }
  }
  for (std::int64_t original : originals) {
    auto first = ids_of(library,
                        "SELECT d.id FROM media d JOIN folder f ON f.id=d.folder_id WHERE "
                        "d.duplicate_of=?1 AND f.managed=1 ORDER BY d.id LIMIT 1",
                        original);
    if (!first) return Err(std::move(first.error()));
    if (first->empty()) continue;
    const std::int64_t heir = first->front();
    if (auto s =
            run_with_params(library, "UPDATE media SET duplicate_of=?1 WHERE duplicate_of=?2", {heir, original});
        !s) {
      return s;
    }
    if (auto s = run_with_params(library, "UPDATE media SET duplicate_of=?1 WHERE id=?2", {heir, original}); !s) {
      return s;
    }
    if (auto s = run_with_params(library, "UPDATE media SET duplicate_of=NULL WHERE id=?1", {heir}); !s) {
      return s;
    }
  }
  return {};
}

}  // namespace torvel
