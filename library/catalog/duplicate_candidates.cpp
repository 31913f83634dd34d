// The reads of duplicate detection and of its links.
#include "library/catalog/duplicate_candidates.h"

#include <utility>

#include "library/catalog/folder_store.h"

namespace torvel {
namespace {

// ?1 is a JSON array of the pending files' sizes. The rows are found through the size index
// (media_size), one lookup per pending size, so that a rescan of one folder with a few new files
// reads a few rows whatever the library holds. The link test is written "+m.duplicate_of" so that
// the planner never walks the duplicate_of index instead: nearly every row is an original, and
// that walk reads the whole library. A negative stored size is kept for the caller's size test.
// The ids give the rows of one size their order, lowest first.
constexpr const char* kCatalogueOriginalsSql =
    "SELECT f.path, m.filename, m.size, m.id FROM media m JOIN folder f ON f.id=m.folder_id\n"
    "             WHERE f.managed=1 AND +m.duplicate_of IS NULL\n"
    "               AND (m.size < 0 OR m.size IN (SELECT value FROM json_each(?1)))";
constexpr const char* kFolderRowIdsSql = "SELECT id, filename FROM media WHERE folder_id=?1";
constexpr const char* kOriginalRowSql =
    "SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id\n"
    "                             WHERE f.path=?1 AND m.filename=?2";
// A row when the file ?2 of folder ?1 is stored as a copy of the file ?4 of the folder at path ?3.
constexpr const char* kStoredLinkSql =
    "SELECT 1 FROM media c WHERE c.folder_id=?1 AND c.filename=?2 AND c.duplicate_of=\n"
    "  (SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.path=?3 AND m.filename=?4)";

// Every id the cached one-parameter query `sql` yields for `param`, in row order.
Result<std::vector<std::int64_t>, DbError> ids_of(Connection& conn, const char* sql, std::int64_t param) {
  auto query = conn.prepare_cached(sql);
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_int64(1, param); !b) return Err(std::move(b.error()));
  return read_int64_column(*query);
}

}  // namespace

Result<CataloguedOriginals, DbError> CataloguedOriginals::open(Connection& conn, std::string_view sizes_json) {
  auto query = conn.prepare_cached(kCatalogueOriginalsSql);
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_text(1, sizes_json); !b) return Err(std::move(b.error()));
  return CataloguedOriginals(std::move(*query));
}

Result<bool, DbError> CataloguedOriginals::next() { return statement_.step(); }

Result<CataloguedOriginal, DbError> CataloguedOriginals::row() const {
  auto folder = statement_.column_text(0);
  if (!folder) return Err(std::move(folder.error()));
  auto name = statement_.column_text(1);
  if (!name) return Err(std::move(name.error()));
  auto size = statement_.column_int64(2);
  if (!size) return Err(std::move(size.error()));
  auto id = statement_.column_int64(3);
  if (!id) return Err(std::move(id.error()));
  return CataloguedOriginal{std::move(*folder), std::move(*name), *size, *id};
}

Result<std::unordered_map<std::string, std::int64_t>, DbError> media_ids_by_name(Connection& conn,
                                                                                 std::int64_t folder_id) {
  auto query = conn.prepare_cached(kFolderRowIdsSql);
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_int64(1, folder_id); !b) return Err(std::move(b.error()));
  auto rows = collect_folder_rows(*query);
  if (!rows) return Err(std::move(rows.error()));
  std::unordered_map<std::string, std::int64_t> ids;
  for (auto& [id, name] : *rows) ids.emplace(std::move(name), id);
  return ids;
}

Result<std::optional<std::int64_t>, DbError> media_id_at(Connection& conn, std::string_view folder_path,
                                                         std::string_view filename) {
  auto query = conn.prepare_cached(kOriginalRowSql);
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_text(1, folder_path); !b) return Err(std::move(b.error()));
  if (auto b = query->bind_text(2, filename); !b) return Err(std::move(b.error()));
  return read_next_int64(*query);
}

Result<bool, DbError> stored_as_copy_of(Connection& conn, std::int64_t folder_id, std::string_view filename,
                                        std::string_view original_folder, std::string_view original_name) {
  auto query = conn.prepare_cached(kStoredLinkSql);
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_int64(1, folder_id); !b) return Err(std::move(b.error()));
  if (auto b = query->bind_text(2, filename); !b) return Err(std::move(b.error()));
  if (auto b = query->bind_text(3, original_folder); !b) return Err(std::move(b.error()));
  if (auto b = query->bind_text(4, original_name); !b) return Err(std::move(b.error()));
  auto linked = read_next_int64(*query);
  if (!linked) return Err(std::move(linked.error()));
  return linked->has_value();
}

Result<std::vector<std::int64_t>, DbError> copies_of(Connection& conn, std::int64_t original_id) {
  return ids_of(conn,
                "SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE "
                "m.duplicate_of = ?1 ORDER BY f.managed DESC, m.id",
                original_id);
}

Result<bool, DbError> any_unmanaged_folder(Connection& conn) {
  auto query = conn.prepare_cached("SELECT 1 FROM folder WHERE managed=0 LIMIT 1");
  if (!query) return Err(std::move(query.error()));
  return query->step();
}

Result<std::vector<std::int64_t>, DbError> unmanaged_originals_with_managed_copies(Connection& conn) {
  auto query = conn.prepare(
      "SELECT DISTINCT r.id FROM media r JOIN folder rf ON rf.id=r.folder_id WHERE rf.managed=0 "
      "AND EXISTS ( SELECT 1 FROM media d JOIN folder df ON df.id=d.folder_id WHERE "
      "d.duplicate_of=r.id AND df.managed=1)");
  if (!query) return Err(std::move(query.error()));
  return read_int64_column(*query);
}

Result<std::optional<std::int64_t>, DbError> first_managed_copy(Connection& conn, std::int64_t original_id) {
  auto first = ids_of(conn,
                      "SELECT d.id FROM media d JOIN folder f ON f.id=d.folder_id WHERE "
                      "d.duplicate_of=?1 AND f.managed=1 ORDER BY d.id LIMIT 1",
                      original_id);
  if (!first) return Err(std::move(first.error()));
  if (first->empty()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(first->front());
}

}  // namespace torvel
