// The watch road on a tree generated once into a temporary folder: 20,000 small JPEGs of as many
// sizes in 200 folders, watched through the inotify watcher, its sink and the changed-path batcher.
//
//   renames to batch      1,000 file renames spread over every folder; the time from the last
//                         rename to the batch that lists all 200 folders
//   renames to catalogue  the same renames under a running library worker that watches the tree as
//                         an always root; the time from the last rename to the catalogue holding
//                         every new name (polled every 20 ms from another connection, as a view would)
//
// Both against the batcher's own 1 s quiet period (target: at most 1.5 s in all, a ratio of at most
// 1.5). It also prints the inotify watches per folder, the time to set them, and the resident
// memory the watching added.
//
//   rescan at library size  the worker's rescan of one folder of 100 files after 5 of them were
//                           renamed, in a library of 20,000 and of 1,000,000 media (the rows of
//                           the other roots generated straight into library.db, in one
//                           transaction); target at 1,000,000: at most 30 ms
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/command_dispatch.h"
#include "app/library_worker/root_scans.h"
#include "app/library_worker/worker_startup.h"
#include "app/startup/startup.h"
#include "app/wiring/command_table.h"
#include "indexer/metadata/tests/fixtures.h"
#include "indexer/roots/roots_manifest.h"
#include "indexer/watch/changed_path_batcher.h"
#include "indexer/watch/watched_folders.h"
#include "library/db/open.h"
#include "library/options/app_options.h"
#include "library/options/enabled_formats.h"
#include "platform/memory/allocator.h"
#include "platform/shell/headless_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace torvel;
using Steady = std::chrono::steady_clock;

constexpr int kFolders = 200;
constexpr int kPerFolder = 100;
constexpr int kRenames = 1000;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

std::string folder_name(int i) { return "f" + std::to_string(i); }

struct Tree {
  fs::path base;
  fs::path root;
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "torvel-bench-watch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    base = fs::canonical(pattern);
    root = base / "root";
    const torvel::testing::Bytes jpeg = torvel::testing::encode_jpeg(32, 24);
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = root / folder_name(f);
      fs::create_directories(folder);
      for (int i = 0; i < kPerFolder; ++i) {
        // n bytes after the image give every file its own size, as photos from a camera have:
        // files of one size are compared as possible duplicates on every rescan that adds one.
        std::ofstream out(folder / ("p" + std::to_string(i) + ".jpg"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        out << std::string(static_cast<std::size_t>(f * kPerFolder + i), 'x');
      }
    }
  }
  ~Tree() { fs::remove_all(base); }

  // One round of renames, p<i>.jpg to q<i>.jpg on even rounds and back on odd ones, 5 a folder;
  // returns the time of the last.
  Steady::time_point rename_round(int round) const {
    Steady::time_point last;
    for (int r = 0; r < kRenames; ++r) {
      const fs::path folder = root / folder_name(r % kFolders);
      const int file = r / kFolders;
      const std::string from = (round % 2 == 0 ? "p" : "q") + std::to_string(file) + ".jpg";
      const std::string to = (round % 2 == 0 ? "q" : "p") + std::to_string(file) + ".jpg";
      fs::rename(folder / from, folder / to);
      last = Steady::now();
    }
    return last;
  }
};

// The inotify watches this process holds, as the kernel lists them.
std::size_t inotify_watches() {
  std::size_t count = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec).string() != "anon_inode:inotify") continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) count += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
  }
  return count;
}

// The batches the batcher hands over, with the time each arrived.
struct Batches {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<Steady::time_point, std::vector<std::string>>> list;

  void add(std::vector<std::string> folders) {
    std::lock_guard<std::mutex> lock(mutex);
    list.emplace_back(Steady::now(), std::move(folders));
    arrived.notify_all();
  }
  // The arrival of the first batch after `from` (an index into list) that holds `count` folders.
  std::optional<Steady::time_point> wait_for_full(std::size_t from, std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    std::optional<Steady::time_point> at;
    arrived.wait_for(lock, std::chrono::seconds(30), [&] {
      for (std::size_t i = from; i < list.size(); ++i) {
        if (list[i].second.size() >= count) at = list[i].first;
      }
      return at.has_value();
    });
    return at;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return list.size();
  }
};

void BM_RenamesToBatch(benchmark::State& state) {
  Tree tree;
  Batches batches;
  auto [tx, rx] = make_channel<WatchItem>();
  auto made = InotifyWatcher::create(make_watch_sink(std::move(tx), nullptr));
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  InotifyWatcher* watcher = made->get();
  WatchState watch{std::move(*made), {}};
  NamedThread batcher = spawn_path_batcher(
      std::move(rx), [&](std::vector<std::string> f) { batches.add(std::move(f)); },
      std::make_shared<std::atomic<bool>>(false));

  const long rss_before = resident_kib();
  const auto watch_start = Steady::now();
  if (auto done = update_watch_targets(watch, {tree.root.string()}); !done) {
    state.SkipWithError(done.error().c_str());
    return;
  }
  const double watch_ms = std::chrono::duration<double, std::milli>(Steady::now() - watch_start).count();
  const long rss_after = resident_kib();
  const std::size_t watches = watcher->watch_count();

  int round = 0;
  double worst = 0;
  for (auto _ : state) {
    const std::size_t seen = batches.size();
    const Steady::time_point last = tree.rename_round(round);
    const auto delivered = batches.wait_for_full(seen, kFolders);
    if (!delivered) {
      state.SkipWithError("no batch listed every folder within 30 s");
      break;
    }
    const double seconds = std::chrono::duration<double>(*delivered - last).count();
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
    ++round;
  }
  state.counters["ratio_to_quiet_period"] = worst / 1.0;
  state.counters["watches_per_folder"] = double(watches) / kFolders;
  std::printf(
      "tree: %d files in %d folders; %zu inotify watches (%.3f per folder: every folder, the root"
      " and its parent), set in %.1f ms\n",
      kFolders * kPerFolder, kFolders, watches, double(watches) / kFolders, watch_ms);
  std::printf("resident memory added by watching: %ld KiB (the kernel keeps the watches themselves)\n",
              rss_after - rss_before);
  std::printf(
      "last of %d renames to the batch of all %d folders: worst %.3f s over %d rounds, against the"
      " 1 s quiet period: ratio %.2f (target <= 1.5)\n",
      kRenames, kFolders, worst, round, worst);
  watch.watcher.reset();
  (void)batcher.join();
}

BENCHMARK(BM_RenamesToBatch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The media rows and how many are named q<i>.jpg, read as a view reads: its own read-only
// connection.
struct CatalogueCount {
  std::int64_t media = -1;
  std::int64_t renamed = -1;
  bool operator==(const CatalogueCount&) const = default;
};
CatalogueCount count_catalogue(const LibraryPaths& paths) {
  auto db = open_library_db_readonly(paths.library_db);
  if (!db) return {};
  auto q = db->prepare("SELECT count(*), coalesce(sum(filename GLOB 'q*'), 0) FROM media");
  if (!q || !*q->step()) return {};
  return {*q->column_int64(0), *q->column_int64(1)};
}

// Polls every 20 ms until the catalogue holds `wanted` or 10 minutes pass; the time it was first
// seen.
std::optional<Steady::time_point> wait_for_catalogue(const LibraryPaths& paths, CatalogueCount wanted) {
  const auto deadline = Steady::now() + std::chrono::minutes(10);
  while (Steady::now() < deadline) {
    if (count_catalogue(paths) == wanted) return Steady::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void BM_RenamesToCatalogue(benchmark::State& state) {
  Tree tree;
  const fs::path lib = tree.base / "lib";
  fs::create_directories(lib);
  StartupInputs inputs;
  inputs.library_dir = lib;
  inputs.paths = library_paths(lib);
  inputs.options = default_app_options();
  HeadlessShell shell;
  auto app = build_app_state(inputs, &shell, [](const char*) { return false; });
  shell.manage(app);
  shell.set_command_handler([&shell](CommandRequest& request) { return dispatch_command(shell, request); });

  const long rss_before = resident_kib();
  const std::size_t watches_before = inotify_watches();
  if (auto started = start_library_worker(*app); !started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  const auto scan_start = Steady::now();
  const CommandAnswer added = shell.invoke_and_wait("add_folder", nlohmann::json{{"path", tree.root.string()}});
  if (added.kind == CommandAnswer::Kind::Failure) {
    state.SkipWithError(added.text.c_str());
    return;
  }
  // The first scan, then the watches set after it.
  const std::size_t all_watches = std::size_t(kFolders) + 2;
  const CatalogueCount scanned{kFolders * kPerFolder, 0};
  if (!wait_for_catalogue(inputs.paths, scanned)) {
    state.SkipWithError("the first scan did not catalogue the tree within 10 minutes");
    return;
  }
  const auto watch_deadline = Steady::now() + std::chrono::seconds(60);
  while (inotify_watches() - watches_before < all_watches && Steady::now() < watch_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double scan_s = std::chrono::duration<double>(Steady::now() - scan_start).count();
  const std::size_t watches = inotify_watches() - watches_before;
  const long rss_after = resident_kib();

  int round = 0;
  double worst = 0;
  double total = 0;
  for (auto _ : state) {
    const Steady::time_point last = tree.rename_round(round);
    const auto matched = wait_for_catalogue(inputs.paths, {kFolders * kPerFolder, round % 2 == 0 ? kRenames : 0});
    if (!matched) {
      state.SkipWithError("the catalogue did not match the disk within 10 minutes");
      break;
    }
    const double seconds = std::chrono::duration<double>(*matched - last).count();
    worst = std::max(worst, seconds);
    total += seconds;
    state.SetIterationTime(seconds);
    ++round;
  }
  (void)stop_library_worker(*app);
  state.counters["ratio_to_quiet_period"] = worst / 1.0;
  state.counters["watches_per_folder"] = double(watches) / kFolders;
  std::printf(
      "library worker on the tree: catalogue filled and watches set in %.1f s; %zu inotify watches (%.3f per"
      " folder); resident memory %ld KiB more than before the worker started\n",
      scan_s, watches, double(watches) / kFolders, rss_after - rss_before);
  if (round > 0) {
    std::printf(
        "last of %d renames to the catalogue holding every new name: worst %.3f s, mean %.3f s over %d"
        " rounds, against the 1 s quiet period: ratio %.2f (target <= 1.5)\n",
        kRenames, worst, total / round, round, worst);
    std::printf("watch: last rename to catalogue: %.3f s\n", worst);
  }
}

// Two rounds: each rescans all 200 folders one by one, which takes minutes on a loaded machine.
BENCHMARK(BM_RenamesToCatalogue)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

constexpr int kLargeRoots = 10;
constexpr int kLargePerFolder = 100;

// The catalogue of other roots, generated into library.db in one transaction: `media` rows in
// folders of 100 under kLargeRoots roots that are not on disk, with the sizes, times and links of
// a camera library (sizes from 100 kB to 20 MB, one row in fifty a copy of its folder's first).
void generate_other_roots(const LibraryPaths& paths, const fs::path& base, std::int64_t media) {
  auto conn = open_library_db(paths.library_db);
  if (!conn) std::abort();
  auto ok = [](bool done, const char* what) {
    if (!done) {
      std::fprintf(stderr, "bench: %s failed\n", what);
      std::abort();
    }
  };
  // The random sizes land all over the size index: a cache that holds the indexes keeps the
  // generation to seconds.
  ok(conn->execute_batch("PRAGMA cache_size = -524288; BEGIN").has_value(), "begin");
  auto folder = conn->prepare("INSERT INTO folder (id, path, name, sort_key) VALUES (?1, ?2, ?3, ?4)");
  auto row = conn->prepare(
      "INSERT INTO media (id, folder_id, filename, kind, size, mtime, mtime_ns, width, height, taken_at,"
      " duplicate_of) VALUES (?1, ?2, ?3, 0, ?4, 1600000000, ?5, 6000, 4000, ?6, ?7)");
  ok(folder && row, "prepare");
  std::mt19937_64 rng(7);
  const std::int64_t folders = (media + kLargePerFolder - 1) / kLargePerFolder;
  std::int64_t id = 0;
  for (std::int64_t f = 1; f <= folders; ++f) {
    const std::string name = "d" + std::to_string(f);
    const std::string path = (base / ("other" + std::to_string(f % kLargeRoots)) / name).string();
    const std::int64_t oldest = 1300000000000 + f * 86400000;
    char key[32];
    std::snprintf(key, sizeof key, "%020lld", static_cast<long long>(9000000000000000LL - oldest));
    folder->reset();
    // Folder ids far above the real root's, so that its scan never meets one.
    ok(folder->bind_int64(1, 1000000 + f) && folder->bind_text(2, path) && folder->bind_text(3, name) &&
           folder->bind_text(4, key) && folder->run(),
       "insert folder");
    const std::int64_t first = id + 1;
    for (int i = 0; i < kLargePerFolder && id < media; ++i) {
      ++id;
      row->reset();
      const bool copy = i > 0 && rng() % 50 == 0;
      ok(row->bind_int64(1, 10000000 + id) && row->bind_int64(2, 1000000 + f) &&
             row->bind_text(3, "IMG_" + std::to_string(i) + ".JPG") &&
             row->bind_int64(4, static_cast<std::int64_t>(100000 + rng() % 20000000)) &&
             row->bind_int64(5, 1600000000LL * 1000000000LL) && row->bind_int64(6, oldest + i * 60000) &&
             (copy ? row->bind_int64(7, 10000000 + first) : row->bind_null(7)) && row->run(),
         "insert media");
    }
  }
  folder = Statement();
  row = Statement();
  ok(conn->execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);").has_value(), "commit");
}

// One folder of 100 files on disk, under an always root, catalogued by a real scan, in a library
// that holds `state.range(0)` media in all; each round renames 5 of its files and times the
// worker's rescan of that folder (run_rescans, as for a batch of the watcher that names it).
void BM_RescanAtLibrarySize(benchmark::State& state) {
  const std::int64_t total = state.range(0);
  std::string pattern = (fs::temp_directory_path() / "torvel-bench-rescan-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const fs::path base = fs::canonical(pattern);
  const fs::path root = base / "root";
  const fs::path folder = root / "changed";
  fs::create_directories(folder);
  const torvel::testing::Bytes jpeg = torvel::testing::encode_jpeg(32, 24);
  for (int i = 0; i < kPerFolder; ++i) {
    std::ofstream out(folder / ("p" + std::to_string(i) + ".jpg"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    out << std::string(static_cast<std::size_t>(i), 'x');
  }
  const fs::path lib = base / "lib";
  fs::create_directories(lib);
  const LibraryPaths paths = library_paths(lib);
  std::vector<RootSetting> roots{{root.string(), RootPolicy::Always}};
  for (int r = 0; r < kLargeRoots; ++r)
    roots.push_back({(base / ("other" + std::to_string(r))).string(), RootPolicy::Always});
  if (auto saved = save_roots(paths, roots); !saved) {
    state.SkipWithError(saved.error().c_str());
    fs::remove_all(base);
    return;
  }
  const auto generate_start = Steady::now();
  generate_other_roots(paths, base, total - kPerFolder);
  const double generate_s = std::chrono::duration<double>(Steady::now() - generate_start).count();

  HeadlessShell shell;
  auto gate = std::make_shared<ImportPauseGate>();
  auto thumbnails = std::make_shared<ThumbnailService>();
  thumbnails->import_gate = gate;
  thumbnails->import_running = std::make_shared<std::atomic<bool>>(false);
  thumbnails->shell = &shell;
  LibraryWorkerService service;
  auto [tx, rx] = make_channel<LibraryWorkerRequest>();
  LibraryWorkerContext context{
      .app = &shell,
      .requests = std::move(rx),
      .update_watch_targets = {},
      .paths = paths,
      .gate = gate,
      .import_running = thumbnails->import_running,
      .fast_index = service.fast_index,
      .extensions = std::make_shared<Mutex<std::vector<std::string>>>(enabled_extensions(default_app_options())),
      .thumbnails = thumbnails,
      .detect_duplicates = std::make_shared<std::atomic<bool>>(true),
      .scan_request_lock = service.scan_request_lock,
      .journal = service.journal,
      .pending_once_scans = service.pending_once_scans,
      .clock = &system_clock(),
      .scan_services = {},
      .env = {},
      .connections = {},
      .faces = {},
      .receive = {},
  };
  run_root_scan(context, root, RootPolicy::Always);
  if (count_catalogue(paths).media != total) {
    state.SkipWithError("the generated library and the scanned folder do not add up");
    fs::remove_all(base);
    return;
  }

  std::vector<double> times;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const std::string from = (round % 2 == 0 ? "p" : "q") + std::to_string(i * 20) + ".jpg";
      const std::string to = (round % 2 == 0 ? "q" : "p") + std::to_string(i * 20) + ".jpg";
      fs::rename(folder / from, folder / to);
    }
    const auto start = Steady::now();
    run_rescans(context, {folder});
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1000);
    ++round;
  }
  const CatalogueCount after = count_catalogue(paths);
  if (after.media != total || after.renamed != (round % 2 == 0 ? 0 : 5)) {
    state.SkipWithError("the rescans did not bring the catalogue in line with the folder");
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "library of %lld media (%lld generated in %.1f s): rescan of one changed folder of %d files:"
      " median %.1f ms, best %.1f ms, worst %.1f ms over %d rounds%s\n",
      static_cast<long long>(total), static_cast<long long>(total - kPerFolder), generate_s, kPerFolder,
      times[times.size() / 2], times.front(), times.back(), round, total == 1000000 ? " (target <= 30 ms)" : "");
  std::printf("rescan of one folder at %lld media: %.1f ms\n", static_cast<long long>(total),
              times[times.size() / 2]);
  fs::remove_all(base);
}

BENCHMARK(BM_RescanAtLibrarySize)
    ->ArgName("media")
    ->Arg(20000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The allocator settings of the program, so that the worker runs as it does there.
  torvel::tune_allocator_for_image_buffers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
