// Names and texts of paths.
#include "library/core/path_text.h"

#include "library/core/utf8.h"

namespace torvel {

// The result views into `path` and lives no longer than its text. "a/b" gives "b"; "a/b/" gives an
// empty name.
std::string_view last_path_component(std::string_view path) {
  if (path.empty() || path.back() == '/') return {};
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> file_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A leading dot alone starts no extension, so ".profile" has none; "a.tar.gz" gives "gz", and
  // "a." gives an empty extension rather than nullopt.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> file_extension_lower(std::string_view name) {
  const std::optional<std::string_view> ext = file_extension(name);
  if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
  return ascii_lower(*ext);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
    // intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8_per_byte(path.native()); }

std::string folder_display_name(const std::filesystem::path& folder) {
  std::string_view text = folder.native();
  // "/photos/2024/" names 2024 too; "/" keeps its one separator.
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const std::string_view name = last_path_component(text);
  // The root and dot names say nothing useful alone, so the whole path is shown, as given.
  if (name.empty() || name == "." || name == "..") return path_text(folder);
  return lossy_utf8_per_byte(name);
}

}  // namespace torvel
