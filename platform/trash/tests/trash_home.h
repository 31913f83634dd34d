// A private trash for the tests: XDG_DATA_HOME is pointed at a scratch folder beside the other
// scratch files (so on their volume) before anything of GIO reads it, so the tests never touch
// the real home's trash. GIO reads the variable once per process: call this before the first move.
#pragma once

#include <stdlib.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace torvel::testing {

inline const std::filesystem::path& test_trash_home() {
  // Kept in plain storage too, which outlives every object, for the removal at exit.
  static char kept[4096];
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvel-trash-XXXXXX").string();
    if (pattern.size() >= sizeof kept || ::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    pattern.copy(kept, pattern.size());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(kept), ec);
    });
    return std::filesystem::path(pattern);
  }();
  return home;
}

// A scratch folder in the temporary directory, removed with its contents afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvel-dup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::filesystem::path test_trash_files() { return test_trash_home() / "Trash" / "files"; }

// The Path= line of the trash entry `name`, none when it has no info file.
inline std::optional<std::string> trashed_original(const std::string& name) {
  std::ifstream in(test_trash_home() / "Trash" / "info" / (name + ".trashinfo"));
  if (!in) return std::nullopt;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Path=", 0) == 0) return line.substr(5);
  }
  return std::nullopt;
}

}  // namespace torvel::testing
