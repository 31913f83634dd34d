// Extension, folder-name and exclusion tests of the scan.
#include "indexer/scan_pipeline/scan_filters.h"

#include <climits>

#include "library/catalog/path_key.h"
#include "library/core/path_text.h"

namespace torvel {

std::set<std::string> accepted_extension_set(std::span<const std::string> extensions) {
  std::set<std::string> out;
  for (const std::string& e : extensions) out.insert(ascii_lower(e));
  return out;
}

bool extension_accepted_name(std::string_view name, const AcceptedExtensions& accepted) {
  if (!accepted) return true;
  const std::optional<std::string> ext = file_extension_lower(name);
  return ext && accepted->count(*ext) != 0;
}

bool extension_accepted(const std::filesystem::path& path, const AcceptedExtensions& accepted) {
  if (!accepted) return true;
  // The last component as the file system spells it; a path ending in "/" has none.
  return extension_accepted_name(last_path_component(path.native()), accepted);
}

bool folder_has_room_for_names(const std::filesystem::path& folder) {
  // PATH_MAX counts the terminating NUL.
  return folder.native().size() + 1 + NAME_MAX < PATH_MAX;
}

Status<SidecarError> filter_excluded_files(std::vector<EnumeratedFolder>& folders, ExclusionCache& cache) {
  for (EnumeratedFolder& folder : folders) {
    if (auto loaded = load_folder_exclusions(folder.path, cache); !loaded) {
      return Err(std::move(loaded.error()));
    }
    const auto found = cache.find(folder.path.native());
    if (found == cache.end() || found->second.empty()) continue;
    std::erase_if(folder.files, [&](const FileEntry& f) { return found->second.count(path_key(f.name)) != 0; });
  }
  return {};
}

}  // namespace torvel
