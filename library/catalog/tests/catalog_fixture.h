// A small catalogue for the listing and lookup tests: a fresh library.db in a temporary folder,
// filled with the folders, media, tags, faces and automatic tags the tests name by id.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library/auto_tags/concept.h"
#include "library/db/connection.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel::catalogtest {

// Milliseconds of a wall-clock date (the catalogue stores capture times without a time zone).
constexpr std::int64_t ms_of(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (era * 146097 + doe - 719468) * 86400000;
}

class TempLibrary {
 public:
  TempLibrary() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvel-catalog-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    EXPECT_NE(made, nullptr);
    dir_ = made != nullptr ? made : "";
    paths_ = library_paths(dir_);
    auto conn = open_library_db(paths_.library_db);
    EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().text());
    if (conn) conn_ = std::move(*conn);
  }
  ~TempLibrary() {
    conn_ = Connection();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  TempLibrary(const TempLibrary&) = delete;
  TempLibrary& operator=(const TempLibrary&) = delete;

  Connection& conn() { return conn_; }
  const LibraryPaths& paths() const { return paths_; }

  void exec(const std::string& sql) {
    auto done = conn_.execute_batch(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << (done ? "" : done.error().text());
  }

 private:
  std::filesystem::path dir_;
  LibraryPaths paths_;
  Connection conn_;
};

// The concepts the text-filter and caption tests match against.
inline std::vector<Concept> test_concepts() {
  return {
      Concept{"beach", "ビーチ", "beach", {{"ja", "ビーチ"}, {"en", "beach"}}, {"seaside", "浜辺"}},
      Concept{"cat", "猫", "cat", {{"ja", "猫"}, {"en", "cat"}}, {"kitty", "ねこ"}},
      Concept{"dog", "犬", "dog", {{"ja", "犬"}, {"en", "dog"}}, {"canine", "いぬ"}},
  };
}

}  // namespace torvel::catalogtest
