// Folder rows and the reads of one folder's media rows.
#include "library/catalog/folder_store.h"

#include "library/core/path_text.h"

// The folder row's path lies under the root bound as ?1 (its text), ?2 ("R/") and ?3 ("R0").
#define TORVEL_FOLDER_UNDER_ROOT_SQL "path = ?1 OR (path >= ?2 AND path < ?3)"

// The sort key of the folder row `folder`: the twenty-digit zero-padded 9000000000000000 minus its
// oldest media.taken_at (0 when it has none), so that the grid's ascending order of keys puts first
// the folder whose oldest photo is the most recent.
#define TORVEL_FOLDER_SORT_KEY_SQL       \
  "printf('%020d', 9000000000000000 -\n" \
  "             IFNULL((SELECT MIN(taken_at) FROM media WHERE folder_id = folder.id), 0))"

namespace torvel {
namespace {

// The three texts of a root that TORVEL_FOLDER_UNDER_ROOT_SQL binds: the root's text (trailing "/"
// cut, "/" when nothing is left), "R/" and "R0".
struct UnderRootTexts {
  std::string text;
  std::string from;
  std::string to;
};

UnderRootTexts under_root_texts(const std::filesystem::path& root) {
  // Roots arrive normalised; a trailing "/" is cut anyway so that "/photos/" finds "/photos".
  std::string trimmed = path_text(root);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  std::string text = trimmed.empty() ? std::string("/") : trimmed;
  return {std::move(text), trimmed + '/', trimmed + '0'};
}

Status<DbError> bind_under_root(Statement& statement, const UnderRootTexts& root) {
  if (auto b = statement.bind_text(1, root.text); !b) return b;
  if (auto b = statement.bind_text(2, root.from); !b) return b;
  return statement.bind_text(3, root.to);
}

Status<DbError> run_under_root(Connection& conn, std::string_view sql, const UnderRootTexts& root) {
  auto statement = conn.prepare_cached(sql);
  if (!statement) return Err(std::move(statement.error()));
  if (auto b = bind_under_root(*statement, root); !b) return b;
  return statement->run();
}

}  // namespace

Result<std::optional<FolderLookup>, DbError> find_folder_by_path(Connection& conn, std::string_view path_text) {
  // From the cache: a scan looks up every folder of its root, and preparing the statement anew
  // each time cost more than the lookup itself.
  auto select = conn.prepare_cached("SELECT id, managed FROM folder WHERE path = ?1");
  if (!select) return Err(std::move(select.error()));
  if (auto b = select->bind_text(1, path_text); !b) return Err(std::move(b.error()));
  auto row = select->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<FolderLookup>();
  auto id = select->column_int64(0);
  if (!id) return Err(std::move(id.error()));
  auto flag = select->column_optional_int64(1);
  if (!flag) return Err(std::move(flag.error()));
  return std::optional<FolderLookup>(FolderLookup{*id, *flag == 1});
}

Status<DbError> mark_folder_managed(Connection& conn, std::int64_t folder_id) {
  auto update = conn.prepare("UPDATE folder SET managed = 1 WHERE id = ?1");
  if (!update) return Err(std::move(update.error()));
  if (auto b = update->bind_int64(1, folder_id); !b) return b;
  return update->run();
}

Result<std::int64_t, DbError> insert_managed_folder(Connection& conn, std::string_view path_text,
                                                    std::string_view name) {
  auto insert = conn.prepare("INSERT INTO folder (path, name, sort_key, managed) VALUES (?1, ?2, '', 1)");
  if (!insert) return Err(std::move(insert.error()));
  if (auto b = insert->bind_text(1, path_text); !b) return Err(std::move(b.error()));
  if (auto b = insert->bind_text(2, name); !b) return Err(std::move(b.error()));
  if (auto r = insert->run(); !r) return Err(std::move(r.error()));
  return conn.last_insert_rowid();
}

Result<std::vector<std::pair<std::int64_t, std::string>>, DbError> collect_folder_rows(Statement& query) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (true) {
    auto more = query.step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) return rows;
    auto id = query.column_int64(0);
    if (!id) return Err(std::move(id.error()));
    auto path = query.column_text(1);
    if (!path) return Err(std::move(path.error()));
    rows.emplace_back(*id, std::move(*path));
  }
}

Result<std::vector<std::pair<std::int64_t, std::string>>, DbError> folders_under_path(
    Connection& conn, const std::filesystem::path& root) {
  auto query = conn.prepare_cached("SELECT id, path FROM folder WHERE " TORVEL_FOLDER_UNDER_ROOT_SQL);
  if (!query) return Err(std::move(query.error()));
  if (auto b = bind_under_root(*query, under_root_texts(root)); !b) return Err(std::move(b.error()));
  return collect_folder_rows(*query);
}

Status<DbError> refresh_folder_sort_keys(Connection& conn) {
  // Only the keys that change are written, so that the closing transaction of a scan that changed
  // nothing writes nothing. MIN(taken_at) of one folder is one step of the (folder_id, taken_at)
  // index, so computing it twice costs next to nothing.
  return conn.execute_batch(
      "UPDATE folder SET sort_key = " TORVEL_FOLDER_SORT_KEY_SQL
      "\n  WHERE sort_key IS NOT " TORVEL_FOLDER_SORT_KEY_SQL
      ";\n"
      "         DELETE FROM folder WHERE NOT EXISTS (SELECT 1 FROM media WHERE folder_id = folder.id);");
}

Status<DbError> refresh_folder_sort_keys_under(Connection& conn, const std::filesystem::path& root) {
  // The same two steps as refresh_folder_sort_keys, each limited to the root's folders.
  static constexpr const char* kRefreshSql =
      "UPDATE folder SET sort_key = " TORVEL_FOLDER_SORT_KEY_SQL "\n  WHERE (" TORVEL_FOLDER_UNDER_ROOT_SQL
      ") AND sort_key IS NOT " TORVEL_FOLDER_SORT_KEY_SQL;
  static constexpr const char* kDeleteEmptySql =
      "DELETE FROM folder WHERE (" TORVEL_FOLDER_UNDER_ROOT_SQL
      ") AND NOT EXISTS (SELECT 1 FROM media WHERE folder_id = folder.id)";
  const UnderRootTexts texts = under_root_texts(root);
  if (auto s = run_under_root(conn, kRefreshSql, texts); !s) return s;
  return run_under_root(conn, kDeleteEmptySql, texts);
}

Status<DbError> set_folder_sort_key(Connection& conn, std::int64_t folder_id) {
  // The same key as TORVEL_FOLDER_SORT_KEY_SQL, of the one folder bound as ?1.
  auto update = conn.prepare_cached(
      "UPDATE folder SET sort_key=printf('%020d', 9000000000000000 -\n"
      "         IFNULL((SELECT MIN(taken_at) FROM media WHERE folder_id=?1),0)) WHERE id=?1");
  if (!update) return Err(std::move(update.error()));
  if (auto b = update->bind_int64(1, folder_id); !b) return b;
  return update->run();
}

Result<std::vector<std::string>, DbError> folder_filenames(Connection& conn, std::int64_t folder_id) {
  auto query = conn.prepare_cached("SELECT filename FROM media WHERE folder_id=?1");
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_int64(1, folder_id); !b) return Err(std::move(b.error()));
  return read_text_column(*query);
}

Result<std::vector<std::int64_t>, DbError> folder_media_ids(Connection& conn, std::int64_t folder_id) {
  auto query = conn.prepare("SELECT id FROM media WHERE folder_id = ?1");
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_int64(1, folder_id); !b) return Err(std::move(b.error()));
  return read_int64_column(*query);
}

Result<FolderRowMap, DbError> folder_media_by_name(Connection& conn, std::int64_t folder_id) {
  auto query = conn.prepare_cached(
      "SELECT filename, id, size, mtime, mtime_ns, duplicate_of FROM media WHERE folder_id = ?1");
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_int64(1, folder_id); !b) return Err(std::move(b.error()));
  FolderRowMap rows;
  while (true) {
    auto more = query->step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) return rows;
    auto name = query->column_text(0);
    if (!name) return Err(std::move(name.error()));
    StoredMediaRow row;
    auto id = query->column_int64(1);
    if (!id) return Err(std::move(id.error()));
    auto size = query->column_int64(2);
    if (!size) return Err(std::move(size.error()));
    auto mtime = query->column_int64(3);
    if (!mtime) return Err(std::move(mtime.error()));
    auto mtime_ns = query->column_optional_int64(4);
    if (!mtime_ns) return Err(std::move(mtime_ns.error()));
    auto duplicate_of = query->column_optional_int64(5);
    if (!duplicate_of) return Err(std::move(duplicate_of.error()));
    row.id = *id;
    row.size = *size;
    row.mtime = *mtime;
    row.mtime_ns = *mtime_ns;
    row.duplicate_of = *duplicate_of;
    rows[std::move(*name)] = row;
  }
}

Status<DbError> clear_duplicate_links_to_file(Connection& conn, std::int64_t folder_id,
                                              std::string_view filename) {
  auto update = conn.prepare_cached(
      "UPDATE media SET duplicate_of=NULL, mtime_ns=NULL WHERE duplicate_of =\n"
      "                 (SELECT id FROM media WHERE folder_id = ?1 AND filename = ?2)");
  if (!update) return Err(std::move(update.error()));
  if (auto b = update->bind_int64(1, folder_id); !b) return b;
  if (auto b = update->bind_text(2, filename); !b) return b;
  return update->run();
}

Result<std::optional<std::string>, DbError> folder_path_of(Connection& conn, std::int64_t folder_id) {
  auto query = conn.prepare_cached("SELECT path FROM folder WHERE id = ?1");
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_int64(1, folder_id); !b) return Err(std::move(b.error()));
  auto row = query->step();
  if (!row) return Err(std::move(row.error()));
  if (!*row) return std::optional<std::string>();
  auto path = query->column_text(0);
  if (!path) return Err(std::move(path.error()));
  return std::optional<std::string>(std::move(*path));
}

}  // namespace torvel
