// A small library for the tests that look media up: library.db and thumbs.db at their latest
// schema in a temporary folder, with helpers to add a folder and media rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "indexer/video/tests/video_fixtures.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel::test {

class LibraryFixture {
 public:
  LibraryFixture() : paths_(library_paths(dir_.path() / "lib")) {
    std::filesystem::create_directories(dir_.path() / "lib");
    std::filesystem::create_directories(media_dir());
    auto lib = open_library_db(paths_.library_db);
    EXPECT_TRUE(lib) << (lib ? "" : lib.error().text());
    auto thumbs = open_thumbs_db(paths_.thumbs_db);
    EXPECT_TRUE(thumbs) << (thumbs ? "" : thumbs.error().text());
    auto folder = lib->prepare("INSERT INTO folder (id, path, name, sort_key) VALUES (1, ?1, 'media', 'media')");
    EXPECT_TRUE(folder);
    (void)folder->bind_text(1, media_dir().string());
    EXPECT_TRUE(folder->run());
  }

  const LibraryPaths& paths() const { return paths_; }
  std::filesystem::path media_dir() const { return dir_.path() / "media"; }
  const TempDir& dir() const { return dir_; }

  // Adds media `id` for the file `name` of the media folder (kind 0 photo, 1 video).
  void add_media(std::int64_t id, const std::string& name, int kind,
                 std::optional<std::int64_t> duration_ms = std::nullopt) {
    auto lib = open_library_db(paths_.library_db);
    ASSERT_TRUE(lib);
    auto stmt = lib->prepare(
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, duration_ms) "
        "VALUES (?1, 1, ?2, ?3, 0, 0, 0, 0, ?4)");
    ASSERT_TRUE(stmt);
    (void)stmt->bind_int64(1, id);
    (void)stmt->bind_text(2, name);
    (void)stmt->bind_int64(3, kind);
    (void)stmt->bind_optional_int64(4, duration_ms);
    ASSERT_TRUE(stmt->run());
  }

 private:
  TempDir dir_;
  LibraryPaths paths_;
};

}  // namespace torvel::test
