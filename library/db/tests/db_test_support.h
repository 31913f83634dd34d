// Shared fixtures of the database tests: a temporary library directory, file bytes, and a
// readable dump of a database's schema.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "library/db/connection.h"

namespace torvel::dbtest {

// A fresh directory under the system temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvel-db-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    char* made = mkdtemp(buffer.data());
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // The names in the directory, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// What a connection does the first time it has to wait for another connection's lock (see
// on_first_busy_wait), and how often it has waited.
struct FirstBusyWait {
  std::function<void()> first;
  int calls = 0;
};

// Makes `conn` call `wait.first` the first time it has to wait for another connection's lock, and
// then wait by polling (1 ms a try, 10000 tries at the most), so that a test can act at the moment
// an operation on `conn` waits. `wait` must outlive the operation; set_busy_timeout undoes it.
inline void on_first_busy_wait(Connection& conn, FirstBusyWait& wait) {
  sqlite3_busy_handler(
      conn.handle(),
      +[](void* p, int) -> int {
        auto* w = static_cast<FirstBusyWait*>(p);
        if (w->calls++ == 0) w->first();
        if (w->calls >= 10000) return 0;
        sqlite3_sleep(1);
        return 1;
      },
      &wait);
}

// True when the statement stepped to a row.
inline bool next_row(Statement& stmt) {
  auto row = stmt.step();
  return row.has_value() && *row;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs a query and returns each row as its columns' text joined by "|" (NULL as "NULL").
inline std::vector<std::string> rows_of(Connection& conn, const std::string& sql) {
  std::vector<std::string> rows;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql << ": " << (stmt ? "" : stmt.error().text());
  if (!stmt) return rows;
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << sql;
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) line += "|";
      const unsigned char* text = sqlite3_column_text(stmt->handle(), i);
      line += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(line);
  }
  return rows;
}

inline std::string single(Connection& conn, const std::string& sql) {
  auto rows = rows_of(conn, sql);
  return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
}

// One line per schema object and per column, index and foreign key of each table, so that two
// schemas compare as lists:
//   "table folder", "column folder.path TEXT NOT NULL", "index folder sqlite_autoindex_folder_1
//   unique u (path)", "fk media.folder_id -> folder.id ON DELETE NO ACTION".
inline std::vector<std::string> schema_dump(Connection& conn) {
  std::vector<std::string> out;
  for (const auto& object : rows_of(conn, "SELECT type, name FROM sqlite_master ORDER BY type, name")) {
    auto bar = object.find('|');
    std::string type = object.substr(0, bar);
    std::string name = object.substr(bar + 1);
    out.push_back(type + " " + name);
    if (type != "table" || name == "sqlite_sequence") continue;
    for (const auto& column :
         rows_of(conn, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo('" + name + "')")) {
      std::vector<std::string> f;
      std::size_t start = 0;
      for (std::size_t pos; (pos = column.find('|', start)) != std::string::npos; start = pos + 1) {
        f.push_back(column.substr(start, pos - start));
      }
      f.push_back(column.substr(start));
      std::string line = "column " + name + "." + f[0] + " " + f[1];
      if (f[2] == "1") line += " NOT NULL";
      if (f[3] != "NULL") line += " DEFAULT " + f[3];
      if (f[4] != "0") line += " PK" + f[4];
      out.push_back(line);
    }
    for (const auto& index :
         rows_of(conn, "SELECT name, \"unique\", origin FROM pragma_index_list('" + name + "') ORDER BY name")) {
      std::string index_name = index.substr(0, index.find('|'));
      std::string columns;
      for (const auto& col :
           rows_of(conn, "SELECT name FROM pragma_index_info('" + index_name + "') ORDER BY seqno")) {
        columns += (columns.empty() ? "" : ",") + col;
      }
      out.push_back("index-of " + name + " " + index + " (" + columns + ")");
    }
    for (const auto& fk :
         rows_of(conn, "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list('" + name +
                           "') ORDER BY \"from\"")) {
      out.push_back("fk " + name + " " + fk);
    }
  }
  return out;
}

}  // namespace torvel::dbtest
