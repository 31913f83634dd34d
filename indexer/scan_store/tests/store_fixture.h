// A scratch library for the catalogue-write tests: a temporary folder holding library.db and
// thumbs.db (migrated), a media tree beside them, and small helpers to seed and read rows.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "indexer/files/file_stamp.h"
#include "indexer/files/tests/temp_dir.h"
#include "indexer/scan_store/scan_control.h"
#include "library/db/connection.h"
#include "library/db/open.h"

namespace torvel::testing {

// Creates missing parent folders and replaces an existing file. The stream closes on return, so a
// stamp taken afterwards sees the complete content.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A failed read marks the test as failed but lets it go on with an empty stamp, since a fatal
// assertion cannot be used in a function that returns a value.
inline FileStamp stamp_of(const std::filesystem::path& path) {
  auto s = read_path_stamp(path);
  EXPECT_TRUE(s) << path;
  return s ? *s : FileStamp{};
}


class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lib = open_library_db(dir.path() / "library.db");
    ASSERT_TRUE(lib) << lib.error().text();
    library = std::move(*lib);
    auto th = open_thumbs_db(dir.path() / "thumbs.db");
    ASSERT_TRUE(th) << th.error().text();
    thumbs = std::move(*th);
    media = dir.path() / "media";
    std::filesystem::create_directories(media);
    // `control` holds a pointer to the flag, so a test can set `cancel` before a call or in the
    // middle of one and the called code sees it.
    control.cancel = &cancel;
  }

  // Runs SQL with no result, failing the test on error.
  void exec(const std::string& sql, Connection* conn = nullptr) {
    // Without `conn` the statement goes to library.db. A failure here ends this helper, not the
    // test that called it.
    auto s = (conn ? *conn : library).execute_batch(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error().text();
  }

  // The single integer of a query; nullopt for NULL or no row.
  std::optional<std::int64_t> int_of(const std::string& sql, Connection* conn = nullptr) {
    auto q = (conn ? *conn : library).prepare(sql);
    EXPECT_TRUE(q) << sql;
    if (!q) return std::nullopt;
    auto row = q->step();
    // A step that fails also gives nullopt, so a comparison with an expected number then fails as
    // well.
    if (!row || !*row) return std::nullopt;
    auto v = q->column_optional_int64(0);
    return v ? *v : std::nullopt;
  }

  std::int64_t add_folder(const std::filesystem::path& path, bool managed = true) {
    // The path is pasted between quotes, so it must not contain a single quote. The name is the
    // last component.
    exec("INSERT INTO folder (path, name, sort_key, managed) VALUES ('" + path.string() + "', '" +
         path.filename().string() + "', '', " + (managed ? "1" : "0") + ")");
    return library.last_insert_rowid();
  }

  // A media row; `id` 0 lets the database choose.
  std::int64_t add_media(std::int64_t folder_id, const std::string& name, std::int64_t size,
                         std::optional<std::int64_t> duplicate_of = std::nullopt, std::int64_t id = 0) {
    // The two times agree at one second. `taken_at` is not set here; tests that need a capture
    // time update it afterwards.
    exec("INSERT INTO media (" + std::string(id ? "id, " : "") +
         "folder_id, filename, kind, size, mtime, mtime_ns, width, height, duplicate_of) VALUES (" +
         (id ? std::to_string(id) + ", " : "") + std::to_string(folder_id) + ", '" + name + "', 0, " +
         std::to_string(size) + ", 1, 1000000000, 1, 1, " +
         (duplicate_of ? std::to_string(*duplicate_of) : "NULL") + ")");
    return library.last_insert_rowid();
  }

  // Returns nullopt for an original and also for an id without a row.
  std::optional<std::int64_t> duplicate_of(std::int64_t id) {
    return int_of("SELECT duplicate_of FROM media WHERE id = " + std::to_string(id));
  }

  // Declared first and so destroyed last, after both connections to the databases inside it.
  TempDir dir;
  Connection library;
  Connection thumbs;
  std::filesystem::path media;
  std::atomic<bool> cancel{false};
  ScanControl control;
};

}  // namespace torvel::testing
