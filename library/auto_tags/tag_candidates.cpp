// The photos an automatic-tag scan is asked to analyse (tag_candidates.h).
#include "library/auto_tags/tag_candidates.h"

#include <string>

#include "library/db/file_version_sql.h"
#include "library/db/in_list.h"

namespace torvel {

Result<std::vector<ScanCandidate>, DbError> read_scan_candidates(Connection& conn,
                                                                 std::span<const std::int64_t> ids) {
  // Rows of all slices collect here, and a failure in a later slice discards them all.
  std::vector<ScanCandidate> out;
  auto selected = for_each_in_chunk(ids, [&](std::span<const std::int64_t> slice) -> Status<DbError> {
    // The text is built per slice because it needs one placeholder for each id, and the last slice
    // may be shorter. IN tests membership, so an id repeated within a slice yields one row. ORDER
    // BY sorts within this statement only.
    const std::string sql =
        "SELECT m.id,f.path,m.filename,m.size," TORVEL_FILE_VERSION_SQL
        ",m.mtime_ns IS NOT NULL "
        "FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.managed=1 AND m.kind=0 AND m.duplicate_of IS NULL "
        "AND m.id IN (" +
        in_list_placeholders(slice.size()) + ") ORDER BY f.sort_key,m.taken_at,m.id";
    auto st = conn.prepare(sql);
    if (!st) return Err(std::move(st.error()));
    if (auto bound = bind_in_list(*st, slice); !bound) return Err(std::move(bound.error()));
    for (;;) {
      auto row = st->step();
      if (!row) return Err(std::move(row.error()));
      if (!*row) break;
      auto id = st->column_int64(0);
      auto folder = st->column_text(1);
      auto name = st->column_text(2);
      auto size = st->column_int64(3);
      auto mtime = st->column_int64(4);
      auto precise = st->column_int64(5);
      // All six columns are read first, then the first error in column order is returned. The
      // pointers refer to the results above, so the error is copied out while those are still
      // alive.
      for (const DbError* e : {id ? nullptr : &id.error(), folder ? nullptr : &folder.error(),
                               name ? nullptr : &name.error(), size ? nullptr : &size.error(),
                               mtime ? nullptr : &mtime.error(), precise ? nullptr : &precise.error()}) {
        if (e) return Err(*e);
      }
      // Reached only once every column has a value, which is what makes these dereferences valid.
      out.push_back({std::filesystem::path(*folder) / *name, *id, *size, *mtime, *precise != 0});
    }
    return {};
  });
  if (!selected) return Err(std::move(selected.error()));
  return out;
}

}  // namespace torvel
