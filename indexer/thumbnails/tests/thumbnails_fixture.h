// A temporary library for the thumbnail tests: library.db and thumbs.db migrated in a scratch
// folder, with helpers to add folders and media rows and to read back stored thumbnails.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "indexer/files/tests/temp_dir.h"
#include "library/db/connection.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel::testing {

// Builds real library and thumbnail databases in a folder of its own and keeps one open connection
// to each for the life of the object. A test adds rows through the insert helpers, hands the paths
// to the code it checks, and reads the outcome back with single-number queries. Failures while
// opening, inserting or preparing a query are thrown as std::runtime_error, so the helpers return
// plain values.
class ThumbsLibrary {
 public:
  ThumbsLibrary() : paths_(library_paths(dir_.path())) {
    auto lib = open_library_db(paths_.library_db);
    auto th = open_thumbs_db(paths_.thumbs_db);
    if (!lib || !th) throw std::runtime_error("cannot create the test library");
    library_ = std::move(*lib);
    thumbs_ = std::move(*th);
  }
  const LibraryPaths& paths() const { return paths_; }
  const TempDir& dir() const { return dir_; }
  Connection& library() { return library_; }
  Connection& thumbs() { return thumbs_; }

  void exec(Connection& conn, const std::string& sql) {
    auto r = conn.execute_batch(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error().text());
  }
  std::int64_t add_folder(const std::string& path, bool managed = true, const std::string& sort_key = "") {
    // An empty sort_key falls back to the path.
    exec(library_, "INSERT INTO folder (path, name, sort_key, managed) VALUES ('" + path + "', 'f', '" +
                       (sort_key.empty() ? path : sort_key) + "', " + (managed ? "1" : "0") + ")");
    return library_.last_insert_rowid();
  }
  std::int64_t add_media(std::int64_t folder, const std::string& name, int kind = 0, int w = 0, int h = 0,
                         const std::string& extra_columns = "", const std::string& extra_values = "") {
    // The extra text is pasted straight after the fixed lists, so each non-empty part must begin
    // with its own comma, as in ", duration_ms" with ", 5000".
    exec(library_, "INSERT INTO media (folder_id, filename, kind, size, mtime, width, height" + extra_columns +
                       ") VALUES (" + std::to_string(folder) + ", '" + name + "', " + std::to_string(kind) +
                       ", 1, 1, " + std::to_string(w) + ", " + std::to_string(h) + extra_values + ")");
    return library_.last_insert_rowid();
  }
  std::int64_t scalar(Connection& conn, const std::string& sql) {
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error(st.error().text());
    auto row = st->step();
    // A failed step, no row and an unreadable column all answer -1.
    if (!row || !*row) return -1;
    auto v = st->column_int64(0);
    return v ? *v : -1;
  }

 private:
  // Declared before paths_, which is built from it, and destroyed last, after both connections.
  TempDir dir_;
  LibraryPaths paths_;
  Connection library_;
  Connection thumbs_;
};

}  // namespace torvel::testing
