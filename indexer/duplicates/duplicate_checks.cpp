#include "indexer/duplicates/duplicate_checks.h"

#include <cerrno>
#include <climits>

#include "indexer/files/bounded_read.h"
#include "indexer/scan_store/folder_rows.h"
#include "library/catalog/path_key.h"
#include "library/core/path_text.h"

namespace torvel {

Result<DuplicateItem, DuplicateError> duplicate_item_from_row(const Statement& row, int flag_column) {
  auto id = row.column_int64(0);
  if (!id) return Err(duplicate_database_error(id.error()));
  auto filename = row.column_text(1);
  if (!filename) return Err(duplicate_database_error(filename.error()));
  auto folder = row.column_text(2);
  if (!folder) return Err(duplicate_database_error(folder.error()));
  auto kind = row.column_int64(3);
  if (!kind) return Err(duplicate_database_error(kind.error()));
  auto flag = row.column_int64(flag_column);
  if (!flag) return Err(duplicate_database_error(flag.error()));
  if (*kind < INT32_MIN || *kind > INT32_MAX) {
    return Err(DuplicateError{"out of range integral type conversion attempted", DuplicateErrorKind::Database});
  }
  DuplicateItem item;
  item.id = *id;
  item.filename = std::move(*filename);
  item.folder = std::move(*folder);
  item.kind = static_cast<std::int32_t>(*kind);
  item.has_annotations = *flag != 0;
  return item;
}

Result<std::filesystem::path, DuplicateError> duplicate_item_path(const DuplicateItem& item) {
  auto folder = normalize_root_path(item.folder);
  if (!folder) return Err(duplicate_io_error(folder.error()));
  return safe_join_file_name(*folder, item.filename);
}

Result<std::filesystem::path, DuplicateError> safe_join_file_name(const std::filesystem::path& folder,
                                                                  std::string_view name) {
  const bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
                     name.find('\\') == std::string_view::npos;
  if (!plain) return Err(DuplicateError{kUnsafeFileNameText, DuplicateErrorKind::UnsafePath});
  auto joined = normalize_root_path(folder / std::filesystem::path(std::string(name)));
  if (!joined) return Err(duplicate_io_error(joined.error()));
  return std::move(*joined);
}

Result<std::string, IoError> canonical_duplicate_path(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(std::move(file.error()));
  auto final_path = descriptor_final_path(file->fd());
  if (!final_path) return Err(std::move(final_path.error()));
  return path_text(*final_path);
}

bool same_file_identity(const FileStamp& a, const FileStamp& b) {
  return a.identity && b.identity && *a.identity == *b.identity;
}

bool same_duplicate_file(std::string_view canonical_a, const FileStamp& a, std::string_view canonical_b,
                         const FileStamp& b) {
  // Exact bytes: two names that differ only in case are two files on this system.
  if (path_key(canonical_a) == path_key(canonical_b)) return true;
  return same_file_identity(a, b);
}

Status<DuplicateError> check_duplicate_item_unchanged(const DuplicateItem& shown, const DuplicateItem& current) {
  auto shown_path = duplicate_item_path(shown);
  if (!shown_path) return Err(std::move(shown_path.error()));
  auto current_path = duplicate_item_path(current);
  if (!current_path) return Err(std::move(current_path.error()));
  const bool same_place = shown.id == current.id && shown.filename == current.filename &&
                          shown.kind == current.kind && shown.size == current.size &&
                          path_key(path_text(*shown_path)) == path_key(path_text(*current_path));
  if (!same_place) return Err(stale_item_error(current.id, kMovedOrResizedText));
  if (!(current.stamp == shown.stamp)) return Err(stale_item_error(shown.id, kFileVersionChangedText));
  return {};
}

Result<bool, DuplicateError> has_accepted_auto_tag(Connection& library, std::int64_t media_id,
                                                   const FileStamp& stamp) {
  if (!stamp.modified || *stamp.modified > static_cast<unsigned __int128>(INT64_MAX)) return false;
  auto stmt = library.prepare_cached(
      "SELECT EXISTS(SELECT 1 FROM auto_tag a JOIN auto_tag_scan s ON s.media_id = a.media_id"
      " WHERE a.media_id = ?1 AND a.status = 'accepted' AND s.state = 'complete'"
      " AND s.size = ?2 AND s.mtime_ns = ?3)");
  if (!stmt) return Err(duplicate_database_error(stmt.error()));
  auto bound = stmt->bind_int64(1, media_id)
                   .and_then([&] { return stmt->bind_int64(2, clamp_file_size(stamp.size)); })
                   .and_then([&] { return stmt->bind_int64(3, static_cast<std::int64_t>(*stamp.modified)); });
  if (!bound) return Err(duplicate_database_error(bound.error()));
  auto row = stmt->step();
  if (!row) return Err(duplicate_database_error(row.error()));
  if (!*row) return false;
  auto value = stmt->column_int64(0);
  if (!value) return Err(duplicate_database_error(value.error()));
  return *value != 0;
}

}  // namespace torvel
