// Where the library lives: the choice of the library directory and the three files in it. Nothing
// here touches the file system.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace torvel {

struct LibraryPaths {
  std::filesystem::path library_db;  // <dir>/library.db
  std::filesystem::path thumbs_db;   // <dir>/thumbs.db
  std::filesystem::path roots_json;  // <dir>/roots.json
};

// Joins each file name to `dir` with one "/" (none added when `dir` already ends with one); an
// empty `dir` yields the bare file names.
LibraryPaths library_paths(const std::filesystem::path& dir);

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The library directory, first that applies: LUMORA_LIB_DIR; $LOCALAPPDATA/lumora-desk;
// $XDG_DATA_HOME/lumora-desk (only an absolute XDG_DATA_HOME counts); $HOME/.local/share/lumora-desk;
// the relative folder "library". LUMORA_LIB_DIR counts whenever it is set: set to nothing, it gives
// the empty directory (the current one). The other variables count only when not empty.
std::filesystem::path library_dir_from_env(const EnvLookup& env);

// library_dir_from_env over the process environment.
std::filesystem::path default_library_dir();

}  // namespace torvel
