// A catalogue in a temporary library directory with folders and media rows, for the tests of the
// import and of the annotation operations.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "indexer/sidecar/sidecar_import.h"
#include "indexer/sidecar/sidecar_store.h"
#include "indexer/sidecar/tests/sidecar_test_support.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel::testing {

class CatalogueTest : public EnglishLocale {
 protected:
  void SetUp() override {
    EnglishLocale::SetUp();
    paths = library_paths(temp.path());
    auto opened = open_library_db(paths.library_db);
    ASSERT_TRUE(opened) << opened.error().text();
    conn = std::move(*opened);
  }

  std::int64_t add_folder(const std::string& path, std::optional<std::int64_t> sidecar_mtime = std::nullopt) {
    auto stmt = conn.prepare("INSERT INTO folder (path, name, sort_key, sidecar_mtime) VALUES (?1, ?1, '', ?2)");
    EXPECT_TRUE(stmt->bind_text(1, path));
    EXPECT_TRUE(stmt->bind_optional_int64(2, sidecar_mtime));
    EXPECT_TRUE(stmt->run());
    return conn.last_insert_rowid();
  }

  std::int64_t add_media(std::int64_t folder_id, const std::string& name, int star = 0, int rating = 0,
                         std::int64_t size = 10, std::optional<std::int64_t> mtime_ns = 5000000000) {
    auto stmt = conn.prepare(
        "INSERT INTO media (folder_id, filename, kind, size, mtime, mtime_ns, width, height, star, rating) "
        "VALUES (?1, ?2, 0, ?3, 5, ?4, 1, 1, ?5, ?6)");
    EXPECT_TRUE(stmt->bind_int64(1, folder_id));
    EXPECT_TRUE(stmt->bind_text(2, name));
    EXPECT_TRUE(stmt->bind_int64(3, size));
    EXPECT_TRUE(stmt->bind_optional_int64(4, mtime_ns));
    EXPECT_TRUE(stmt->bind_int64(5, star));
    EXPECT_TRUE(stmt->bind_int64(6, rating));
    EXPECT_TRUE(stmt->run());
    return conn.last_insert_rowid();
  }

  void exec(const std::string& sql) { ASSERT_TRUE(conn.execute_batch(sql)); }

  // The first column of the first row as text ("NULL" for null; "" for no row).
  std::string value(const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    auto row = stmt->step();
    if (!row || !*row) return "";
    if (stmt->column_is_null(0)) return "NULL";
    return reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
  }

  // What a rescan does with the sidecars of the catalogued folders: takes over every one whose time
  // differs from the recorded one.
  void rescan_sidecars() {
    std::vector<SidecarImportFolder> changed;
    auto rows = conn.prepare("SELECT id, path FROM folder ORDER BY id");
    ASSERT_TRUE(rows);
    while (rows->step().value_or(false)) {
      const std::int64_t id = rows->column_int64(0).value();
      const std::string path = rows->column_text(1).value();
      const auto on_disk = sidecar_mtime_ms(path);
      if (on_disk != query_folder_sidecar_mtime(conn, id).value()) changed.push_back({path, id, on_disk});
    }
    SidecarFaults faults;
    auto applied = apply_sidecar_to_db(conn, std::move(changed), {}, faults);
    ASSERT_TRUE(applied) << applied.error().text();
  }

  LibraryPaths paths;
  Connection conn;
};

}  // namespace torvel::testing
