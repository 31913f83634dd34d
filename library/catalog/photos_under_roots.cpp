// Folder selection in code (path relations are not SQL's), then the media statement over the
// selected folders, a chunk of them at a time.
#include "library/catalog/photos_under_roots.h"

#include <algorithm>

#include "library/catalog/path_key.h"
#include "library/db/in_list.h"

namespace torvel {

std::string photo_extension(std::string_view filename) {
  const std::size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || filename == "..") return {};
  std::string ext(filename.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

Result<std::vector<std::int64_t>, DbError> query_photo_ids_under_roots(
    Connection& conn, std::span<const std::string> paths, std::span<const RootSetting> roots,
    const std::set<std::string>& enabled_extensions) {
  auto folders = conn.prepare("SELECT id, path FROM folder WHERE managed = 1");
  if (!folders) return Err(std::move(folders.error()));
  std::vector<std::int64_t> selected;
  for (;;) {
    auto row = folders->step();
    if (!row) return Err(std::move(row.error()));
    if (!*row) break;
    auto id = folders->column_int64(0);
    if (!id) return Err(std::move(id.error()));
    auto path = folders->column_text(1);
    if (!path) return Err(std::move(path.error()));
    bool under = false;
    for (const std::string& p : paths) under = under || path_is_within(*path, p);
    if (!under) continue;
    const auto policy = root_policy_for_path(roots, *path);
    if (policy == RootPolicy::Once || policy == RootPolicy::Always) selected.push_back(*id);
  }
  std::vector<std::int64_t> ids;
  // The folders go in chunks, so that no count of folders passes the engine's limit on bound
  // parameters. Each chunk's rows come in id order; a media row belongs to one folder, so one sort
  // of the joined rows gives the ascending, distinct ids of a single statement.
  auto each = [&](std::span<const std::int64_t> chunk) -> Status<DbError> {
    auto media = conn.prepare_cached(
        "SELECT id, filename FROM media WHERE kind = 0 AND duplicate_of IS NULL AND folder_id IN (" +
        in_list_placeholders(chunk.size()) + ") ORDER BY id");
    if (!media) return Err(std::move(media.error()));
    if (auto b = bind_in_list(*media, chunk); !b) return b;
    for (;;) {
      auto row = media->step();
      if (!row) return Err(std::move(row.error()));
      if (!*row) break;
      auto id = media->column_int64(0);
      if (!id) return Err(std::move(id.error()));
      auto name = media->column_text(1);
      if (!name) return Err(std::move(name.error()));
      const std::string ext = photo_extension(*name);
      if (!ext.empty() && enabled_extensions.contains(ext)) ids.push_back(*id);
    }
    return {};
  };
  if (auto done = for_each_in_chunk(selected, each); !done) return Err(std::move(done.error()));
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace torvel
