// The grid listing against the engine's own cost. A catalogue of 200,000 media in 2,000 folders is
// generated once into a temporary library; then, on one read-only connection of that file, the
// grid listing runs with no filter and with a two-word text filter, each beside a bare prepared
// SELECT that runs the very same statement text with the same bound values and only steps through
// the rows reading the columns. The ratio listing / bare is the cost of assembling the SQL,
// matching the words against the concept catalogue, converting every column strictly into
// records and building the folder groups. Target: at most 1.5.
//
// Also shown, for scale: a plain "SELECT <same columns> FROM media" with no join, filter or order.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/listing/bench_catalogue.h"
#include "library/catalog/listing.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

namespace torvel {
namespace {

constexpr int kFolders = 2000;
constexpr int kMediaPerFolder = 100;

BenchLibrary& library() {
  static BenchLibrary lib = make_library("listing", kFolders, kMediaPerFolder);
  return lib;
}

Connection& reader() {
  static Connection conn = [] {
    auto opened = open_library_db_readonly(library().paths.library_db);
    check(opened.has_value(), opened ? "" : opened.error().text());
    return std::move(*opened);
  }();
  return conn;
}

ListingQuery query_for(int filter) {
  ListingQuery query;
  if (filter == 1) query.text = "beach 2019";
  return query;
}

void BM_GridListing(benchmark::State& state) {
  const ListingQuery query = query_for(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) {
    auto listing = query_grid_listing(reader(), query, library().concepts);
    check(listing.has_value(), listing ? "" : listing.error().text());
    rows = listing->rows.size();
    benchmark::DoNotOptimize(listing->folders.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

BareSelect bare_select(int filter) {
  return BareSelect(reader(), build_grid_listing_statement(query_for(filter), library().concepts));
}

void BM_BareSelect(benchmark::State& state) {
  BareSelect bare = bare_select(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) rows = bare.run();
  state.counters["rows"] = static_cast<double>(rows);
}

// For scale only: the same columns straight from the table.
void BM_PlainTableScan(benchmark::State& state) {
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(reader().handle(),
                           "SELECT id, folder_id, width, height, IFNULL(color, 0x808080), kind, star,"
                           " rating, rotate, edit FROM media",
                           -1, &stmt, nullptr) == SQLITE_OK,
        "prepare plain select");
  for (auto _ : state) {
    std::int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 9; ++c) sum += sqlite3_column_int64(stmt, c);
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 9));
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(stmt);
}

BENCHMARK(BM_GridListing)->ArgName("text_filter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSelect)->ArgName("text_filter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTableScan)->Unit(benchmark::kMillisecond);

// The figures of the target: listing and bare select timed in alternation, round after round,
// so that both see the same machine; the fastest round of each is the least disturbed one.
void print_paired_figures() {
  constexpr int kRounds = 15;
  std::printf("\npaired rounds: %d; fastest round of each, wall time and process processor time\n", kRounds);
  std::printf("%-20s %8s %12s %12s %8s %12s %12s %8s\n", "grid listing", "rows", "listing ms", "bare ms", "ratio",
              "listing cpu", "bare cpu", "ratio");
  for (const int filter : {0, 1}) {
    const ListingQuery query = query_for(filter);
    BareSelect bare = bare_select(filter);
    std::size_t rows = 0;
    const PairedFigures best = fastest_of_paired_rounds(
        kRounds,
        [&] {
          auto listing = query_grid_listing(reader(), query, library().concepts);
          check(listing.has_value(), listing ? "" : listing.error().text());
          rows = listing->rows.size();
        },
        [&] { bare.run(); });
    std::printf("%-20s %8zu %12.2f %12.2f %8.2f %12.2f %12.2f %8.2f\n",
                filter == 0 ? "no filter" : "text \"beach 2019\"", rows, best.wall_a, best.wall_b,
                best.wall_a / best.wall_b, best.cpu_a, best.cpu_b, best.cpu_a / best.cpu_b);
  }
  std::printf("target: ratio at most 1.50\n");
}

}  // namespace
}  // namespace torvel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  torvel::library();  // generate the catalogue before any timing
  benchmark::RunSpecifiedBenchmarks();
  torvel::print_paired_figures();
  torvel::reader() = torvel::Connection();
  std::error_code ignored;
  std::filesystem::remove_all(torvel::library().dir, ignored);
  benchmark::Shutdown();
  return 0;
}
