// A generated catalogue for the benchmarks of the listings and the grid: folders of photos and
// some videos with capture times, colours, cameras, stars, rotations, surplus copies, positions
// and tags, written once into a temporary library directory, plus a concept catalogue of the real
// one's size. Fixed random seed, so every run measures the same rows.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "library/auto_tags/concept.h"
#include "library/catalog/listing.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel {

struct BenchLibrary {
  std::filesystem::path dir;
  LibraryPaths paths;
  std::vector<Concept> concepts;
};

inline void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
  }
}

// A concept catalogue of the real one's size; a few entries carry words the search hits.
inline std::vector<Concept> make_concepts() {
  std::vector<Concept> concepts;
  concepts.push_back(
      Concept{"beach", "ビーチ", "beach", {{"ja", "ビーチ"}, {"en", "beach"}}, {"seaside", "浜辺"}});
  for (int i = 0; concepts.size() < 3634; ++i) {
    const std::string n = std::to_string(i);
    concepts.push_back(Concept{"concept-" + n,
                               "概念" + n,
                               "concept " + n,
                               {{"ja", "概念" + n}, {"en", "concept " + n}},
                               {"thing " + n, "もの" + n}});
  }
  return concepts;
}

// `folders` folders of `per_folder` media each, in a new temporary folder named after `name`.
inline BenchLibrary make_library(const std::string& name, int folders, int per_folder) {
  BenchLibrary lib;
  std::string pattern = (std::filesystem::temp_directory_path() / ("torvel-bench-" + name + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  check(mkdtemp(buffer.data()) != nullptr, "cannot make a temporary folder");
  lib.dir = buffer.data();
  lib.paths = library_paths(lib.dir);
  lib.concepts = make_concepts();

  auto conn = open_library_db(lib.paths.library_db);
  check(conn.has_value(), conn ? "" : conn.error().text());
  check(conn->execute_batch("BEGIN").has_value(), "begin");
  auto folder = conn->prepare("INSERT INTO folder (id, path, name, sort_key) VALUES (?1, ?2, ?3, ?4)");
  auto media = conn->prepare(
      "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, taken_at, color,"
      " camera, star, rating, rotate, duplicate_of, lat, lon) VALUES"
      " (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
  auto tag = conn->prepare("INSERT INTO tag (media_id, name) VALUES (?1, ?2)");
  check(folder && media && tag, "prepare inserts");

  std::mt19937_64 rng(42);
  const char* places[] = {"beach", "city", "mountains", "home", "garden", "party", "trip", "zoo"};
  const char* cameras[] = {"Canon EOS R5", "NIKON Z 6", "iPhone 13", "Pixel 7", "FC3411"};
  std::int64_t id = 0;
  for (int f = 1; f <= folders; ++f) {
    const int year = 2005 + f % 19;
    const std::int64_t oldest = (static_cast<std::int64_t>(year - 1970) * 365 + f % 300) * 86400000;
    const std::string name =
        std::to_string(year) + "-" + std::to_string(1 + f % 12) + " " + places[f % 8] + " " + std::to_string(f);
    char sort_key[32];
    std::snprintf(sort_key, sizeof sort_key, "%020lld", static_cast<long long>(9000000000000000LL - oldest));
    folder->reset();
    check(folder->bind_int64(1, f) && folder->bind_text(2, "/photos/" + name) && folder->bind_text(3, name) &&
              folder->bind_text(4, sort_key) && folder->run(),
          "insert folder");
    for (int i = 0; i < per_folder; ++i) {
      ++id;
      const bool video = rng() % 10 == 0;
      char filename[32];
      std::snprintf(filename, sizeof filename, video ? "MVI_%05d.MP4" : "IMG_%05d.JPG", i + f * 7);
      media->reset();
      bool ok = media->bind_int64(1, id) && media->bind_int64(2, f) && media->bind_text(3, filename) &&
                media->bind_int64(4, video ? 1 : 0) &&
                media->bind_int64(5, static_cast<std::int64_t>(100000 + rng() % 20000000)) &&
                media->bind_int64(6, 1600000000) && media->bind_int64(7, video ? 1920 : 6000) &&
                media->bind_int64(8, video ? 1080 : 4000) &&
                media->bind_int64(9, oldest + static_cast<std::int64_t>(i) * 60000) &&
                media->bind_int64(10, static_cast<std::int64_t>(rng() % 0x1000000)) &&
                media->bind_text(11, cameras[rng() % 5]);
      const bool starred = rng() % 20 == 0;
      ok = ok && media->bind_int64(12, starred ? 1 : 0) && media->bind_int64(13, starred ? 3 : 0) &&
           media->bind_int64(14, rng() % 50 == 0 ? 90 : 0);
      // Two in a hundred are surplus copies of the folder's first file.
      ok = ok && (i > 0 && rng() % 50 == 0 ? media->bind_int64(15, id - i) : media->bind_null(15));
      ok = ok && (rng() % 4 == 0 ? media->bind_double(16, 35.6) && media->bind_double(17, 139.7)
                                 : media->bind_null(16) && media->bind_null(17));
      check(ok && media->run(), "insert media");
      if (rng() % 20 == 0) {
        tag->reset();
        check(tag->bind_int64(1, id) && tag->bind_text(2, places[rng() % 8]) && tag->run(), "insert tag");
      }
    }
  }
  folder = Statement();
  media = Statement();
  tag = Statement();
  check(conn->execute_batch("COMMIT; ANALYZE; PRAGMA wal_checkpoint(TRUNCATE);").has_value(), "commit");
  return lib;
}

// A listing's own statement, prepared once on `conn` (which must outlive it), bound once and
// stepped with the bare engine calls: the engine's cost of the rows a listing reads.
class BareSelect {
 public:
  BareSelect(Connection& conn, const ListingStatement& statement) {
    check(sqlite3_prepare_v2(conn.handle(), statement.sql.c_str(), -1, &stmt_, nullptr) == SQLITE_OK,
          "prepare bare select");
    for (std::size_t i = 0; i < statement.params.size(); ++i) {
      const int index = static_cast<int>(i + 1);
      if (const auto* n = std::get_if<std::int64_t>(&statement.params[i])) {
        sqlite3_bind_int64(stmt_, index, *n);
      } else {
        const auto& text = std::get<std::string>(statement.params[i]);
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    }
  }
  ~BareSelect() { sqlite3_finalize(stmt_); }
  BareSelect(const BareSelect&) = delete;
  BareSelect& operator=(const BareSelect&) = delete;

  // Steps through every row once, reading each column; returns the number of rows.
  std::size_t run() {
    std::size_t rows = 0;
    std::int64_t sum = 0;
    while (sqlite3_step(stmt_) == SQLITE_ROW) {
      for (int c = 0; c < 9; ++c) sum += sqlite3_column_int64(stmt_, c);
      benchmark::DoNotOptimize(sqlite3_column_text(stmt_, 9));
      ++rows;
    }
    sqlite3_reset(stmt_);
    benchmark::DoNotOptimize(sum);
    return rows;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Milliseconds of processor time the whole process (every thread) has used so far.
inline double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The fastest times in milliseconds of `a` and of `b` over `rounds` rounds in which the two
// alternate which goes first, so that both see the same machine; the fastest round of each is the
// least disturbed one. Wall time, and the processor time of the whole process, which a machine
// shared with other work disturbs far less (a command's work runs on a pool thread, so the
// process's time counts it, while waiting for it counts nothing).
struct PairedFigures {
  double wall_a = 1e300, wall_b = 1e300;
  double cpu_a = 1e300, cpu_b = 1e300;
};
inline PairedFigures fastest_of_paired_rounds(int rounds, const std::function<void()>& a,
                                              const std::function<void()>& b) {
  PairedFigures best;
  for (int round = 0; round < rounds; ++round) {
    for (int which = 0; which < 2; ++which) {
      const bool a_now = (which == 0) == (round % 2 == 0);
      const double cpu_start = process_cpu_ms();
      const auto start = std::chrono::steady_clock::now();
      (a_now ? a : b)();
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const double cpu = process_cpu_ms() - cpu_start;
      double& wall = a_now ? best.wall_a : best.wall_b;
      double& cpu_best = a_now ? best.cpu_a : best.cpu_b;
      wall = std::min(wall, ms);
      cpu_best = std::min(cpu_best, cpu);
    }
  }
  return best;
}

}  // namespace torvel
