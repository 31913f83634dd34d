// A scratch library for the duplicate tests: the catalogue fixture of the scan's writers, plus
// files written together with their media rows and the finder run over them.
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indexer/duplicates/duplicate_finder.h"
#include "indexer/scan_store/tests/store_fixture.h"
#include "library/db/library_paths.h"

namespace torvel::testing {

// `n` bytes of a pattern chosen by `seed`; the same seed gives the same bytes.
inline std::string content(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed * 101) % 251);
  return s;
}

// Writes `bytes` over the file in place and puts its modification time back, so that only its
// bytes (and not its stamp) differ.
inline void rewrite_keeping_time(const std::filesystem::path& path, std::size_t offset, const std::string& bytes) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f << bytes;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class DuplicatesTest : public StoreTest {
 protected:
  LibraryPaths paths() const { return library_paths(dir.path()); }

  // A folder row for media/<name>.
  std::int64_t folder(const std::string& name, bool managed = true) {
    std::filesystem::create_directories(media / name);
    return add_folder(media / name, managed);
  }

  // Writes media/<folder>/<name> and its row with the file's size.
  std::int64_t file(std::int64_t folder_id, const std::string& folder_name, const std::string& name,
                    const std::string& bytes) {
    write_file(media / folder_name / name, bytes);
    return add_media(folder_id, name, static_cast<std::int64_t>(bytes.size()));
  }

  Result<DuplicateFindResult, DuplicateError> find() {
    published.clear();
    return find_duplicates(paths().library_db, cancel, [this](const DuplicateProgress& p) {
      published.push_back(p);
      if (cancel_at_checked && p.checked == *cancel_at_checked) cancel = true;
    });
  }

  std::vector<DuplicateProgress> published;
  std::optional<std::uint64_t> cancel_at_checked;
};

inline std::vector<std::int64_t> ids_of(const DuplicateGroup& g) {
  std::vector<std::int64_t> ids;
  for (const DuplicateItem& item : g.items) ids.push_back(item.id);
  return ids;
}

}  // namespace torvel::testing
