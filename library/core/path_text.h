// File and folder names as text: the last component of a path, a file name's extension, and the
// texts a path is stored and shown by. Paths are native POSIX byte strings; nothing here touches
// the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace torvel {

// The bytes after the last "/" of a native path text (all of it when it has none); empty when the
// text is empty or ends in "/", which names a folder rather than a file.
std::string_view last_path_component(std::string_view path);

// The bytes after the last "." of a file name, case kept; nullopt when the name has none: no
// ".", a hidden name whose only dot leads (".jpg"), or "." and "..". "photo." has the empty
// extension.
std::optional<std::string_view> file_extension(std::string_view name);

// file_extension with ASCII letters lower-cased; nullopt too when the extension is not
// well-formed UTF-8, so that no stray byte can match a listed extension.
std::optional<std::string> file_extension_lower(std::string_view name);

// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);

// The text a path is stored by: its bytes as UTF-8, each stray byte replaced by U+FFFD
// (lossy_utf8_per_byte). Lookups use the same conversion, so a stored row is found again.
std::string path_text(const std::filesystem::path& path);

// A folder's display name: its last component (trailing "/" ignored) as path_text; the whole
// path's text when there is no such component ("/", "", or a last component of "." or "..").
std::string folder_display_name(const std::filesystem::path& folder);

}  // namespace torvel
