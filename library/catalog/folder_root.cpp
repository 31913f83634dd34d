// The write root of a catalogued folder.
#include "library/catalog/folder_root.h"

#include "library/catalog/path_key.h"

namespace torvel {

Result<std::vector<std::string>, DbError> stored_root_paths(Connection& library) {
  auto query = library.prepare("SELECT path FROM root ORDER BY id");
  if (!query) return Err(std::move(query.error()));
  return read_text_column(*query);
}

std::string folder_write_root(std::span<const std::string> roots, std::string_view folder) {
  const std::string* best = nullptr;
  for (const std::string& root : roots) {
    if (!path_is_within(folder, root)) continue;
    // Roots containing the same folder lie on one path, so the longer key is the deeper root: for
    // "/photos/2020/a", "/photos/2020" beats "/photos" in either order. With > the earlier of two
    // equal keys would win.
    if (best == nullptr || path_key(root).size() >= path_key(*best).size()) best = &root;
  }
  // Returns a copy, so the result does not depend on the caller's list.
  return best != nullptr ? *best : std::string(kFilesystemRoot);
}

Result<std::string, DbError> folder_write_root(Connection& library, std::string_view folder) {
  auto roots = stored_root_paths(library);
  if (!roots) return Err(std::move(roots.error()));
  return folder_write_root(*roots, folder);
}

}  // namespace torvel
