// The table root and the folders' managed flag.
#include "library/catalog/root_table.h"

#include "library/catalog/folder_store.h"
#include "library/db/bound_statement.h"

namespace torvel {

// Reads and rewrites the root table and the managed flag of folder rows. Policies are loaded as
// raw numbers, so a value outside 0 to 2 reaches the caller instead of failing the load. Replacing
// the roots inserts them in list order without naming an id, and loading sorts by id to return
// that order.
Result<std::vector<StoredRootRow>, DbError> load_root_rows(Connection& library) {
  std::vector<StoredRootRow> rows;
  auto query = library.prepare_cached("SELECT path, policy FROM root ORDER BY id");
  if (!query) return Err(std::move(query.error()));
  for (;;) {
    auto row = query->step();
    if (!row) return Err(std::move(row.error()));
    if (!*row) break;
    auto path = query->column_text(0);
    if (!path) return Err(std::move(path.error()));
    auto value = query->column_int64(1);
    if (!value) return Err(std::move(value.error()));
    rows.push_back({std::move(*path), *value});
  }
  return rows;
}

Status<DbError> replace_root_rows(Connection& library, std::span<const RootSetting> roots) {
  // The table is emptied first, so a failure at a later insert leaves only part of the list until
  // the caller's transaction is rolled back.
  if (auto s = library.execute_batch("DELETE FROM root"); !s) return s;
  for (const RootSetting& root : roots) {
    // Prepared afresh for each root, as the roots are few and saved seldom.
    if (auto s = run_with_params(library, "INSERT INTO root(path, policy) VALUES (?1, ?2)",
                                 {root.path, root_policy_db_value(root.policy)}, Prepare::Uncached);
        !s) {
      return s;
    }
  }
  return {};
}

Result<std::vector<std::pair<std::int64_t, std::string>>, DbError> load_folder_paths(Connection& library) {
  auto query = library.prepare("SELECT id, path FROM folder");
  if (!query) return Err(std::move(query.error()));
  return collect_folder_rows(*query);
}

Status<DbError> set_folder_managed(Connection& library, std::int64_t folder_id, bool managed) {
  // The numbered parameters tie the values to their places: the id comes first in the list
  // although the flag comes first in the statement.
  return run_with_params(library, "UPDATE folder SET managed = ?2 WHERE id = ?1",
                         {folder_id, std::int64_t{managed ? 1 : 0}}, Prepare::Uncached);
}

}  // namespace torvel
