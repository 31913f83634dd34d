// The library directory and its files.
#include "library/db/library_paths.h"

#include <cstdlib>

namespace torvel {

LibraryPaths library_paths(const std::filesystem::path& dir) {
  // operator/ adds one separator unless `dir` ends with one, and an empty `dir` adds none.
  return LibraryPaths{dir / "library.db", dir / "thumbs.db", dir / "roots.json"};
}

std::filesystem::path library_dir_from_env(const EnvLookup& env) {
  auto non_empty = [&](const char* name) -> std::optional<std::string> {
    auto value = env(name);
    if (value && !value->empty()) return value;
    return std::nullopt;
  };
  // Set to nothing, it still decides: the empty directory, so the files lie in the current one.
  if (auto dir = env("LUMORA_LIB_DIR")) return std::filesystem::path(*dir);
  if (auto base = non_empty("LOCALAPPDATA")) return std::filesystem::path(*base) / "lumora-desk";
  // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
  if (auto base = non_empty("XDG_DATA_HOME"); base && base->front() == '/') {
    return std::filesystem::path(*base) / "lumora-desk";
  }
  if (auto home = non_empty("HOME")) {
    return std::filesystem::path(*home) / ".local" / "share" / "lumora-desk";
  }
  return std::filesystem::path("library");
}

std::filesystem::path default_library_dir() {
  return library_dir_from_env([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace torvel
