// The own-write filter and the mapping of changed paths to folders.
#include "indexer/sidecar/sidecar_watch.h"

#include <sys/stat.h>

#include <string_view>

#include "indexer/files/media_kind.h"
#include "indexer/sidecar/sidecar_format.h"

namespace torvel {
namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The path without trailing separators; "/" stays "/".
std::string trim_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string_view final_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The component has no extension: it is missing, "..", or has no dot after its first character.
bool has_no_extension(std::string_view name) {
  if (name.empty() || name == "..") return true;
  return name.find('.', 1) == std::string_view::npos;
}

// The parent of a trimmed path; none for "/" and for a path without a separator.
std::optional<std::string> parent_of(const std::string& path) {
  if (path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return trim_trailing_slashes(path.substr(0, slash));
}

}  // namespace

bool is_own_sidecar_write(const std::string& path) { return sidecar_write_registry().is_own_write(path); }

bool is_own_sidecar_write(SidecarWriteRegistry& registry, const std::string& path) {
  return registry.is_own_write(path);
}

std::optional<std::string> watch_path_folder(const std::string& path) {
  if (is_directory(path)) return path;
  const std::string trimmed = trim_trailing_slashes(path);
  const std::string_view name = final_component(trimmed);
  const MediaKind kind = media_kind_for_name(name);
  const bool counts = kind == MediaKind::Photo || kind == MediaKind::Video || name == kSidecarFileName ||
                      (!exists(path) && has_no_extension(name));
  if (!counts) return std::nullopt;
  for (auto folder = parent_of(trimmed); folder; folder = parent_of(*folder)) {
    if (is_directory(*folder)) return folder;
  }
  return std::nullopt;
}

}  // namespace torvel
