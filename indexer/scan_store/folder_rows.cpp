// Folder rows, root normalisation and the small row readers of the scan's queries.
#include "indexer/scan_store/folder_rows.h"

#include <cerrno>
#include <system_error>

#include "library/core/utf8.h"
#include "library/db/writer_lock.h"

namespace torvel {

// Decides by name which folders a scan passes over, brings a root path to one canonical form, and
// finds or creates the catalogue row of a folder. get_or_create_folder turns a folder's path into
// text, looks that text up, and opens a write transaction only when the row is absent or
// unmanaged. Nothing is kept between calls, and failures come back as values in the Result.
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
    // Stepping over just this one byte lets decoding resume at the next. Byte 0xE9 gives E (0xE9
    // >> 4 is 14) and then 9, so \xE9 is written.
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
  // Has to come before the join below: the current directory joined with an empty path still names
  // the current directory, so an empty root would pass as a real one.
  if (path.empty()) return Err(IoError::other(kEmptyPathText));
  std::filesystem::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return Err(IoError::from_errno(ec.value()));
    absolute = cwd / path;
  }
  // lexically_normal keeps a final slash: "/a/./b/../c/" folds to "/a/c/", and the loop cuts it to
  // "/a/c".
  std::string text = absolute.lexically_normal().native();
  while (!text.empty() && text.back() == '/') text.pop_back();
  // The loop also strips the slash of "/" itself, so an absolute path that ends up empty was the
  // file-system root.
  if (text.empty()) return std::filesystem::path("/");
  return std::filesystem::path(text);
}

Result<std::int64_t, ScanError> get_or_create_folder(Connection& conn, const std::filesystem::path& folder) {
  const std::string text = path_text(folder);
  auto existing = find_folder_by_path(conn, text);
  // Two layers: a failed query ends here, while a missing row is an empty optional and leads to
  // the insert.
  if (!existing) return Err(db_failure(existing.error()));
  // A folder that is managed already needs no write: an unchanged rescan then commits nothing
  // for its folders.
  if (*existing && (*existing)->managed) return (*existing)->id;

  return with_library_write(conn, TransactionMode::Deferred, [&]() -> Result<std::int64_t, ScanError> {
    if (*existing) {
      if (auto r = mark_folder_managed(conn, (*existing)->id); !r) return Err(db_failure(r.error()));
      return (*existing)->id;
    }
    auto id = insert_managed_folder(conn, text, folder_display_name(folder));
    if (!id) return Err(db_failure(id.error()));
    return *id;
  });
}

Result<std::vector<std::string>, DbError> collect_filename_rows(Statement& query) {
  return read_text_column(query);
}

Result<std::optional<std::int64_t>, DbError> next_media_id_row(Statement& query) { return read_next_int64(query); }

Result<std::vector<std::int64_t>, DbError> query_media_ids(Statement& query) { return read_int64_column(query); }

}  // namespace torvel
