// The grid command against the engine's own cost. A catalogue of 1,000,000 media in 10,000
// folders is generated once (every video with a current thumbnail, so all rows are listed); then
// the `grid` command runs through the dispatcher, from the invocation to the finished reply bytes,
// with no filter and with a two-word text filter, each beside a bare prepared SELECT that runs the
// very same listing statement and only steps through its rows reading the columns. The ratio
// grid / bare is the cost of the command, the filter, the strict row conversion, the video check
// in thumbs.db, the regrouping and the encoding. Target: at most 1.3. Also printed: reply bytes
// per item, processor time beside wall time (the machine is often shared), and, for scale, the
// bare select on a connection opened per run as the command must open its own, which maps the
// library's pages afresh each time where the long-lived connection of the bare select has them
// mapped already.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/startup/startup.h"
#include "app/wiring/command_table.h"
#include "bench/listing/bench_catalogue.h"
#include "library/catalog/listing.h"
#include "library/db/thumb_revision.h"
#include "library/options/app_options.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

constexpr int kFolders = 10000;
constexpr int kMediaPerFolder = 100;

BenchLibrary& library() {
  static BenchLibrary lib = [] {
    BenchLibrary made = make_library("grid", kFolders, kMediaPerFolder);
    auto thumbs = open_thumbs_db(made.paths.thumbs_db);
    check(thumbs.has_value(), thumbs ? "" : thumbs.error().text());
    auto attached = thumbs->execute_batch("ATTACH DATABASE '" + made.paths.library_db.string() +
                                          "' AS lib; INSERT INTO thumb (media_id, rev, data) SELECT id, " +
                                          std::to_string(kCurrentThumbRevision) +
                                          ", x'00'"
                                          " FROM lib.media WHERE kind = 1; DETACH DATABASE lib;");
    check(attached.has_value(), attached ? "" : attached.error().text());
    return made;
  }();
  return lib;
}

struct App {
  HeadlessShell shell;
  std::shared_ptr<AppState> state;
  App() {
    StartupInputs inputs;
    inputs.library_dir = library().dir;
    inputs.options = default_app_options();
    state = build_app_state(inputs, &shell, [](const char*) { return false; });
    shell.manage(state);
    shell.set_command_handler([this](CommandRequest& r) { return dispatch_command(shell, r); });
  }
};

App& app() {
  static App a;
  return a;
}

nlohmann::json payload_for(int filter) {
  if (filter == 1) return nlohmann::json{{"filter", {{"text", "beach 2019"}}}};
  return nlohmann::json::object();
}

std::size_t run_grid(int filter) {
  CommandAnswer answer = app().shell.invoke_and_wait("grid", payload_for(filter));
  check(answer.kind == CommandAnswer::Kind::Bytes, answer.text);
  return answer.bytes.size();
}

// The grid's listing statement on a read-only connection of its own (the command uses no
// concept catalogue).
Connection& reader() {
  static Connection conn = [] {
    auto opened = open_library_db_readonly(library().paths.library_db);
    check(opened.has_value(), opened ? "" : opened.error().text());
    return std::move(*opened);
  }();
  return conn;
}

BareSelect bare_select(int filter) {
  ListingQuery query;
  if (filter == 1) query.text = "beach 2019";
  return BareSelect(reader(), build_grid_listing_statement(query, {}));
}

void BM_GridCommand(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = run_grid(static_cast<int>(state.range(0)));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_BareSelect(benchmark::State& state) {
  BareSelect bare = bare_select(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  for (auto _ : state) rows = bare.run();
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_GridCommand)->ArgName("text_filter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSelect)->ArgName("text_filter")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The figures of the target: command and bare select timed in alternation, the fastest round of
// each being the least disturbed one.
void print_paired_figures() {
  constexpr int kRounds = 7;
  std::printf("\npaired rounds: %d; fastest round of each, wall time and process processor time\n", kRounds);
  std::printf("%-20s %8s %10s %10s %8s %10s %10s %8s %10s\n", "grid", "rows", "grid ms", "bare ms", "ratio",
              "grid cpu", "bare cpu", "ratio", "bytes/item");
  for (const int filter : {0, 1}) {
    BareSelect bare = bare_select(filter);
    std::size_t rows = 0, bytes = 0;
    const PairedFigures best = fastest_of_paired_rounds(
        kRounds, [&] { bytes = run_grid(filter); }, [&] { rows = bare.run(); });
    std::printf("%-20s %8zu %10.2f %10.2f %8.2f %10.2f %10.2f %8.2f %10.2f\n",
                filter == 0 ? "no filter" : "text \"beach 2019\"", rows, best.wall_a, best.wall_b,
                best.wall_a / best.wall_b, best.cpu_a, best.cpu_b, best.cpu_a / best.cpu_b,
                rows > 0 ? double(bytes) / double(rows) : 0.0);
  }
  std::printf("target: ratio at most 1.30\n");
  // For scale: the same bare select on a connection opened per run as the command opens its own
  // (read-only, 256 MiB memory map), which pays for mapping the library's pages afresh each time.
  std::printf("%-20s %8s %10s %10s %8s %10s %10s %8s\n", "fresh connection", "rows", "grid ms", "fresh ms",
              "ratio", "grid cpu", "fresh cpu", "ratio");
  for (const int filter : {0, 1}) {
    ListingQuery query;
    if (filter == 1) query.text = "beach 2019";
    const ListingStatement statement = build_grid_listing_statement(query, {});
    std::size_t rows = 0;
    const PairedFigures best = fastest_of_paired_rounds(
        kRounds, [&] { run_grid(filter); },
        [&] {
          auto conn = open_library_db_readonly(library().paths.library_db);
          check(conn.has_value(), conn ? "" : conn.error().text());
          BareSelect bare(*conn, statement);
          rows = bare.run();
        });
    std::printf("%-20s %8zu %10.2f %10.2f %8.2f %10.2f %10.2f %8.2f\n",
                filter == 0 ? "no filter" : "text \"beach 2019\"", rows, best.wall_a, best.wall_b,
                best.wall_a / best.wall_b, best.cpu_a, best.cpu_b, best.cpu_a / best.cpu_b);
  }
}

}  // namespace
}  // namespace torvel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  torvel::library();  // generate the catalogue before any timing
  torvel::app();
  benchmark::RunSpecifiedBenchmarks();
  torvel::print_paired_figures();
  torvel::reader() = torvel::Connection();
  std::error_code ignored;
  std::filesystem::remove_all(torvel::library().dir, ignored);
  benchmark::Shutdown();
  return 0;
}
