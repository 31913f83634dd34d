/*
 * Turns listed rows into items and decides, by path and by file stamp, whether two files are one
 * and whether an item is still the one shown. Item paths are built from a normalised folder and a
 * tested name, while canonical paths come from an open descriptor. Lower-layer failures become a
 * DuplicateError, except in canonical_duplicate_path, which passes the IoError on. No state is
 * kept between calls.
 */
#include "indexer/duplicates/duplicate_checks.h"

#include <cerrno>
#include <climits>

#include "indexer/files/bounded_read.h"
#include "indexer/scan_store/folder_rows.h"
#include "library/catalog/path_key.h"
#include "library/core/path_text.h"

namespace torvel {

DuplicateItem duplicate_item_of_row(DuplicateRow row) {
  DuplicateItem item;
  item.id = row.id;
  item.filename = std::move(row.filename);
  item.folder = std::move(row.folder);
  item.kind = row.kind;
  item.has_annotations = row.has_annotations;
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
  // With an absolute right-hand side, operator/ would discard the folder; the slash test above
  // rules that out.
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
  // A missing identity proves nothing, so two stamps that both lack one compare as different
  // files.
  return a.identity && b.identity && *a.identity == *b.identity;
}

bool same_duplicate_file(std::string_view canonical_a, const FileStamp& a, std::string_view canonical_b,
                         const FileStamp& b) {
  // Exact bytes: two names that differ only in case are two files on this system.
  if (path_key(canonical_a) == path_key(canonical_b)) return true;
  // Hard links have different canonical paths, so only the identity can match them.
  return same_file_identity(a, b);
}

// Both items need size and stamp filled in beforehand, because duplicate_item_of_row leaves them
// at their defaults.
Status<DuplicateError> check_duplicate_item_unchanged(const DuplicateItem& shown, const DuplicateItem& current) {
  auto shown_path = duplicate_item_path(shown);
  if (!shown_path) return Err(std::move(shown_path.error()));
  auto current_path = duplicate_item_path(current);
  if (!current_path) return Err(std::move(current_path.error()));
  const bool same_place = shown.id == current.id && shown.filename == current.filename &&
                          shown.kind == current.kind && shown.size == current.size &&
                          path_key(path_text(*shown_path)) == path_key(path_text(*current_path));
  // Place and size are tested before the stamp, so a file that was resized and also has a new
  // stamp is reported as moved or resized.
  if (!same_place) return Err(stale_item_error(current.id, kMovedOrResizedText));
  if (!(current.stamp == shown.stamp)) return Err(stale_item_error(shown.id, kFileVersionChangedText));
  return {};
}

Result<bool, DuplicateError> has_accepted_auto_tag(Connection& library, std::int64_t media_id,
                                                   const FileStamp& stamp) {
  // The bound comes before the narrowing cast below: a time of INT64_MAX is still looked up, while
  // INT64_MAX + 1 returns false.
  if (!stamp.modified || *stamp.modified > static_cast<unsigned __int128>(INT64_MAX)) return false;
  auto tagged = has_accepted_auto_tag_of_version(library, media_id, clamp_file_size(stamp.size),
                                                 static_cast<std::int64_t>(*stamp.modified));
  if (!tagged) return Err(duplicate_database_error(tagged.error()));
  return *tagged;
}

}  // namespace torvel
