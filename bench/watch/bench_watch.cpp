// The watch road on a tree generated once into a temporary folder: 20,000 small files in 200
// folders, watched through the inotify watcher, its sink and the changed-path batcher.
//
//   renames   1,000 file renames spread over every folder; the time from the last rename to the
//             batch that lists all 200 folders, against the batcher's own 1 s quiet period
//             (target: at most 1.5 s in all, a ratio of at most 1.5)
//
// It also prints the inotify watches per folder, the time to set them, and the resident memory the
// watching added.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "indexer/watch/changed_path_batcher.h"
#include "indexer/watch/watched_folders.h"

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
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = root / folder_name(f);
      fs::create_directories(folder);
      for (int i = 0; i < kPerFolder; ++i) std::ofstream(folder / ("p" + std::to_string(i) + ".jpg")) << i;
    }
  }
  ~Tree() { fs::remove_all(base); }
};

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
  NamedThread batcher = spawn_path_batcher(std::move(rx), [&](std::vector<std::string> f) { batches.add(std::move(f)); },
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
    Steady::time_point last;
    for (int r = 0; r < kRenames; ++r) {
      const fs::path folder = tree.root / folder_name(r % kFolders);
      const int file = r / kFolders;
      const std::string from = (round % 2 == 0 ? "p" : "q") + std::to_string(file) + ".jpg";
      const std::string to = (round % 2 == 0 ? "q" : "p") + std::to_string(file) + ".jpg";
      fs::rename(folder / from, folder / to);
      last = Steady::now();
    }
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
  std::printf("tree: %d files in %d folders; %zu inotify watches (%.3f per folder: every folder, the root"
              " and its parent), set in %.1f ms\n",
              kFolders * kPerFolder, kFolders, watches, double(watches) / kFolders, watch_ms);
  std::printf("resident memory added by watching: %ld KiB (the kernel keeps the watches themselves)\n",
              rss_after - rss_before);
  std::printf("last of %d renames to the batch of all %d folders: worst %.3f s over %d rounds, against the"
              " 1 s quiet period: ratio %.2f (target <= 1.5)\n",
              kRenames, kFolders, worst, round, worst);
  watch.watcher.reset();
  (void)batcher.join();
}

BENCHMARK(BM_RenamesToBatch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
