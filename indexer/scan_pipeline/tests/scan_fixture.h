// Test support for the scan pipeline: scratch folders, media files with real EXIF blocks, a catalogue
// snapshot for "nothing was written" checks, and the scan's plumbing (control, callback recorder).
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indexer/metadata/tests/fixtures.h"
#include "indexer/scan_model/scan_records.h"
#include "indexer/scan_store/scan_control.h"
#include "library/db/connection.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "torvel-scan-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    // Folders a test made unreadable are opened again first, so that everything can go.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A JPEG of w x h with an EXIF block: DateTimeOriginal `when` ("YYYY:MM:DD HH:MM:SS"), the camera
// model, the orientation and, when `with_thumbnail`, a 160 x 120 JPEG thumbnail in IFD 1.
inline Bytes exif_jpeg(int w, int h, const std::string& when, const std::string& model, std::uint16_t orientation,
                       bool with_thumbnail) {
  TiffSpec tiff;
  tiff.ifd0 = {ascii(0x0110, model), u16(0x0112, orientation)};
  tiff.exif = {ascii(0x9003, when)};
  if (with_thumbnail) tiff.thumbnail = encode_jpeg(160, 120);
  return jpeg_with_exif(encode_jpeg(w, h), tiff_block(tiff));
}

// Milliseconds since 1970 of a wall-clock date and time read as UTC (how taken_at is counted).
inline std::int64_t wall_ms(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

inline std::string sort_key_for(std::int64_t min_taken_at) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%020lld", static_cast<long long>(9000000000000000LL - min_taken_at));
  return buf;
}

// Every row of the named tables, each rendered with SQLite's quote(), in rowid order.
inline std::vector<std::string> dump_tables(const fs::path& db, const std::vector<std::string>& tables) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return {"<cannot open " + db.string() + ">"};
  }
  for (const std::string& t : tables) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, ("SELECT * FROM " + t + " ORDER BY rowid").c_str(), -1, &st, nullptr);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      std::string row = t + ":";
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(h, "SELECT quote(?1)", -1, &q, nullptr);
        sqlite3_bind_value(q, 1, sqlite3_column_value(st, c));
        sqlite3_step(q);
        row += " " + std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
        sqlite3_finalize(q);
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

inline std::vector<std::string> catalogue_snapshot(const LibraryPaths& paths) {
  auto rows = dump_tables(paths.library_db, {"folder", "media", "tag"});
  auto thumbs = dump_tables(paths.thumbs_db, {"thumb", "sprite"});
  rows.insert(rows.end(), thumbs.begin(), thumbs.end());
  return rows;
}

// Runs one query and returns its rows as text columns joined by "|".
inline std::vector<std::string> query_rows(const fs::path& db, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    out.push_back(std::string("<error ") + sqlite3_errmsg(h) + ">");
  }
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (c) row += "|";
      const unsigned char* v = sqlite3_column_text(st, c);
      row += v ? reinterpret_cast<const char*>(v) : "NULL";
    }
    out.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

inline void exec_sql(const fs::path& db, const std::string& sql) {
  auto conn = open_library_db(db);
  ASSERT_TRUE(conn) << conn.error().text();
  auto run = conn->execute_batch(sql);
  ASSERT_TRUE(run) << run.error().text();
}

// The control of a root scan: the gate's stop flag as the cancel flag, as the library worker
// builds it.
struct ScanRig {
  ImportPauseGate gate;
  std::atomic<bool> cancel{false};
  ScanControl control{&cancel, &gate, false};
  std::mutex mutex;
  std::vector<ScanBatchProgress> progress;
  ScanBatchCallback callback = [this](const ScanBatchProgress& p) {
    std::lock_guard lock(mutex);
    progress.push_back(p);
  };
};

}  // namespace torvel::testing
