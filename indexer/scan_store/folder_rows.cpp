// Folder rows, root normalisation and the small row readers of the scan's folder queries.
#include "indexer/scan_store/folder_rows.h"

#include <cerrno>
#include <system_error>

#include "library/core/utf8.h"
#include "library/db/writer_lock.h"

namespace torvel {
namespace {

Result<std::string, DbError> text_column(Statement& query, int index) { return query.column_text(index); }

}  // namespace

bool is_skipped_folder_name(std::string_view name) {
  if (!name.empty() && (name.front() == '$' || name.front() == '.')) return true;
  return ascii_lower(name) == "system volume information";
}

std::string path_diagnostic_text(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t n = utf8_sequence_length(raw, i);
    if (n == 0) {
      const auto byte = static_cast<unsigned char>(raw[i]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      ++i;
    } else {
      out.append(raw, i, n);
      i += n;
    }
  }
  return out;
}

Result<std::filesystem::path, IoError> normalize_root_path(const std::filesystem::path& path) {
  if (path.empty()) return Err(IoError::other(kEmptyPathText));
  std::filesystem::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return Err(IoError::from_errno(ec.value()));
    absolute = cwd / path;
  }
  std::string text = absolute.lexically_normal().native();
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return std::filesystem::path("/");
  return std::filesystem::path(text);
}

Result<std::int64_t, ScanError> get_or_create_folder(Connection& conn, const std::filesystem::path& folder) {
  const std::string text = path_text(folder);
  std::optional<std::int64_t> existing;
  bool managed = false;
  {
    // From the cache: a scan looks up every folder of its root, and preparing the statement anew
    // each time cost more than the lookup itself.
    auto select = conn.prepare_cached("SELECT id, managed FROM folder WHERE path = ?1");
    if (!select) return Err(db_failure(select.error()));
    if (auto b = select->bind_text(1, text); !b) return Err(db_failure(b.error()));
    auto row = select->step();
    if (!row) return Err(db_failure(row.error()));
    if (*row) {
      auto id = select->column_int64(0);
      if (!id) return Err(db_failure(id.error()));
      existing = *id;
      auto flag = select->column_optional_int64(1);
      if (!flag) return Err(db_failure(flag.error()));
      managed = *flag == 1;
    }
  }
  // A folder that is managed already needs no write: an unchanged rescan then commits nothing
  // for its folders.
  if (existing && managed) return *existing;

  return with_library_write(conn, TransactionMode::Deferred, [&]() -> Result<std::int64_t, ScanError> {
    if (existing) {
      auto update = conn.prepare("UPDATE folder SET managed = 1 WHERE id = ?1");
      if (!update) return Err(db_failure(update.error()));
      if (auto b = update->bind_int64(1, *existing); !b) return Err(db_failure(b.error()));
      if (auto r = update->run(); !r) return Err(db_failure(r.error()));
      return *existing;
    }
    auto insert = conn.prepare("INSERT INTO folder (path, name, sort_key, managed) VALUES (?1, ?2, '', 1)");
    if (!insert) return Err(db_failure(insert.error()));
    if (auto b = insert->bind_text(1, text); !b) return Err(db_failure(b.error()));
    if (auto b = insert->bind_text(2, folder_display_name(folder)); !b) {
      return Err(db_failure(b.error()));
    }
    if (auto r = insert->run(); !r) return Err(db_failure(r.error()));
    return conn.last_insert_rowid();
  });
}

Result<std::vector<std::pair<std::int64_t, std::string>>, DbError> collect_folder_rows(Statement& query) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (true) {
    auto more = query.step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) return rows;
    auto id = query.column_int64(0);
    if (!id) return Err(std::move(id.error()));
    auto path = text_column(query, 1);
    if (!path) return Err(std::move(path.error()));
    rows.emplace_back(*id, std::move(*path));
  }
}

Result<std::vector<std::string>, DbError> collect_filename_rows(Statement& query) {
  std::vector<std::string> rows;
  while (true) {
    auto more = query.step();
    if (!more) return Err(std::move(more.error()));
    if (!*more) return rows;
    auto name = text_column(query, 0);
    if (!name) return Err(std::move(name.error()));
    rows.push_back(std::move(*name));
  }
}

Result<std::optional<std::int64_t>, DbError> next_media_id_row(Statement& query) {
  auto more = query.step();
  if (!more) return Err(std::move(more.error()));
  if (!*more) return std::optional<std::int64_t>();
  auto id = query.column_int64(0);
  if (!id) return Err(std::move(id.error()));
  return std::optional<std::int64_t>(*id);
}

Result<std::vector<std::int64_t>, DbError> query_media_ids(Statement& query) {
  std::vector<std::int64_t> ids;
  while (true) {
    auto id = next_media_id_row(query);
    if (!id) return Err(std::move(id.error()));
    if (!*id) return ids;
    ids.push_back(**id);
  }
}

Result<std::vector<std::pair<std::int64_t, std::string>>, DbError> folders_under_path(
    Connection& conn, const std::filesystem::path& root) {
  // Roots arrive normalised; a trailing "/" is cut anyway so that "/photos/" finds "/photos".
  std::string trimmed = path_text(root);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const std::string text = trimmed.empty() ? std::string("/") : trimmed;
  // The texts that begin with "R/" are those from "R/" up to, not including, "R0" ('0' follows
  // '/'): a range of the path index, where a prefix test would read every folder of the library.
  auto query = conn.prepare_cached("SELECT id, path FROM folder WHERE path = ?1 OR (path >= ?2 AND path < ?3)");
  if (!query) return Err(std::move(query.error()));
  if (auto b = query->bind_text(1, text); !b) return Err(std::move(b.error()));
  if (auto b = query->bind_text(2, trimmed + '/'); !b) return Err(std::move(b.error()));
  if (auto b = query->bind_text(3, trimmed + '0'); !b) return Err(std::move(b.error()));
  return collect_folder_rows(*query);
}

Status<DbError> refresh_folder_sort_keys(Connection& conn) {
  // Only the keys that change are written, so that the closing transaction of a scan that changed
  // nothing writes nothing. MIN(taken_at) of one folder is one step of the (folder_id, taken_at)
  // index, so computing it twice costs next to nothing.
  return conn.execute_batch(
      "UPDATE folder SET sort_key = printf('%020d', 9000000000000000 -\n"
      "             IFNULL((SELECT MIN(taken_at) FROM media WHERE folder_id = folder.id), 0))\n"
      "  WHERE sort_key IS NOT printf('%020d', 9000000000000000 -\n"
      "             IFNULL((SELECT MIN(taken_at) FROM media WHERE folder_id = folder.id), 0));\n"
      "         DELETE FROM folder WHERE NOT EXISTS (SELECT 1 FROM media WHERE folder_id = folder.id);");
}

}  // namespace torvel
