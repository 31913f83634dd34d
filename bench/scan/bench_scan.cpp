// The scan of one root, on a tree generated once into a temporary folder: 20,000 JPEGs of 640 x 480
// with EXIF (a capture time, a camera model and a 160 x 120 thumbnail each) in 200 folders, every
// file of its own size, as photos from a camera are.
//
//   first scan       against the per-file work alone (metadata and quick thumbnail of every file
//                    on the scan's pool, no catalogue): target <= 1.3x; and against the floor, a
//                    parallel walk that stats every file and reads its first 64 KiB (the least any
//                    scan that looks inside the files must do): target <= 3x
//   unchanged rescan against a bare walk with stat; target <= 2x
//   one size         a first scan of 20,000 files that all have one size (in the same 200
//                    folders; the size groups the duplicate stage reads) against the first scan
//                    of the 20,000 files of their own sizes; target <= 1.5x
//
// Each ratio is the median of five paired rounds: a round runs the scan and its reference back to
// back (which of the two goes first alternates), so that other work on the machine falls on both
// sides of a pair alike; the spread of the five ratios is printed beside it, and the load average at
// the start and at the end. All of it runs on a warm page cache (the tree was just written). It
// also prints files per second and the peak memory of a first scan of 5,000, of 20,000 and of
// 200,000 files: the scan keeps its listing and the first pass's records for the whole run, so its
// own share grows with the files, and the last line gives that share per file, counted as the
// anonymous memory the scan gained at its highest (RssAnon), with the resident growth beside it,
// which also counts the databases' pages the connections map. The 200,000-file tree (photos of
// 320 x 240, each of its own size through a sparse tail after the picture, so the tree takes 4 GB
// rather than 20) is generated once into TORVEL_BENCH_DIR, or a fixed temporary folder, and reused
// by later runs. For each measured scan it also prints, on standard error, the peak resident size
// and the heap in use at every step of the scan, the highest anonymous size between each two steps
// with the heap in use and the heap's footprint at that moment, and the allocator's own figures at
// the heap's peak (in use, free between live blocks, mapped), so that the scan's records can be
// told from the allocator's holes; the program's allocator tuning is applied first, as the program
// does.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "indexer/metadata/tests/fixtures.h"
#include "indexer/io_budget/worker_budget.h"
#include "indexer/scan_pipeline/metadata_stage.h"
#include "indexer/scan_pipeline/run_scan.h"
#include "platform/memory/allocator.h"

namespace {

namespace fs = std::filesystem;
using namespace torvel;
using torvel::testing::Bytes;

constexpr int kFolders = 200;
constexpr int kPerFolder = 100;
constexpr int kSmallFolders = 50;    // the 5,000-file root
constexpr int kLargeFolders = 2000;  // the 200,000-file tree, kPerFolder in each

// A w x h JPEG of noise under smooth colour, so that it compresses like a photo, not like a
// flat test card.
Bytes photo_body(int w, int h) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>((x / 3 + rng() % 24) & 255);
      p[1] = static_cast<unsigned char>((y / 2 + rng() % 24) & 255);
      p[2] = static_cast<unsigned char>(((x + y) / 5 + rng() % 24) & 255);
    }
  }
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

fs::path tree_root() {
  static const fs::path root = fs::temp_directory_path() / ("torvel-bench-scan-" + std::to_string(getpid()));
  return root;
}

// Folders f000..f199; the first 50 lie under small/, the rest under rest/, so that small/ alone is
// a root of 5,000 files and the whole tree one of 20,000.
fs::path folder_path(int f) {
  char name[16];
  std::snprintf(name, sizeof name, "f%03d", f);
  return tree_root() / (f < kSmallFolders ? "small" : "rest") / name;
}

// The same folders and files, each padded to one size, beside the tree (not under it).
fs::path one_size_root() {
  static const fs::path root =
      fs::temp_directory_path() / ("torvel-bench-scan-one-size-" + std::to_string(getpid()));
  return root;
}
fs::path one_size_photos() { return one_size_root() / "photos"; }

fs::path large_tree_root() {
  const char* kept = std::getenv("TORVEL_BENCH_DIR");
  return kept != nullptr ? fs::path(kept) / "scan-200k" : fs::temp_directory_path() / "torvel-bench-scan-200k";
}

// File n of a generated tree: the body with EXIF (a capture time, a camera model, the preview) and
// a comment segment of `comment` bytes after the EXIF segment, which sets the file's size.
Bytes tree_file(const Bytes& body, const Bytes& thumb, int n, std::size_t comment) {
  using namespace torvel::testing;
  char date[32];
  std::snprintf(date, sizeof date, "20%02d:%02d:%02d %02d:%02d:%02d", 10 + n % 15, 1 + n % 12, 1 + n % 28, n % 24,
                n % 60, (n * 7) % 60);
  TiffSpec tiff;
  tiff.ifd0 = {ascii(0x010F, "Acme"), ascii(0x0110, "Camera " + std::to_string(n % 17)), u16(0x0112, 1)};
  tiff.exif = {ascii(0x9003, date)};
  tiff.thumbnail = thumb;
  Bytes file = jpeg_with_exif(body, tiff_block(tiff));
  Bytes com = {0xFF, 0xFE, static_cast<std::uint8_t>((comment + 2) >> 8),
               static_cast<std::uint8_t>((comment + 2) & 0xFF)};
  com.resize(4 + comment, 'x');
  const std::size_t after_exif = 4 + ((std::size_t{file[4]} << 8) | file[5]);
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(after_exif), com.begin(), com.end());
  return file;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void generate_tree() {
  const Bytes body = photo_body(640, 480);
  const Bytes thumb = torvel::testing::encode_jpeg(160, 120);
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directories(folder_path(f));
    for (int i = 0; i < kPerFolder; ++i) {
      const int n = f * kPerFolder + i;
      char name[24];
      std::snprintf(name, sizeof name, "IMG_%05d.JPG", n);
      // Every file of its own size.
      write_file(folder_path(f) / name, tree_file(body, thumb, n, static_cast<std::size_t>(n)));
    }
  }
}

// File n of the tree again, its comment segment making it as large as the last file of the tree,
// so that every file has one size while no two have one content.
void generate_one_size_tree() {
  const Bytes body = photo_body(640, 480);
  const Bytes thumb = torvel::testing::encode_jpeg(160, 120);
  const std::size_t size = tree_file(body, thumb, 0, 0).size() + kFolders * kPerFolder;
  for (int f = 0; f < kFolders; ++f) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "f%03d", f);
    fs::create_directories(one_size_photos() / folder);
    for (int i = 0; i < kPerFolder; ++i) {
      const int n = f * kPerFolder + i;
      char name[24];
      std::snprintf(name, sizeof name, "IMG_%05d.JPG", n);
      const std::size_t bare = tree_file(body, thumb, n, 0).size();
      const Bytes file = tree_file(body, thumb, n, size - bare);
      if (file.size() != size) {
        std::fprintf(stderr, "file %d of the one-size tree has %zu bytes, not %zu\n", n, file.size(), size);
        std::exit(1);
      }
      write_file(one_size_photos() / folder / name, file);
    }
  }
}

// The 200,000-file tree, unless a complete one is there from an earlier run (its marker file is
// written last). The folders are shared out between all processors.
void generate_large_tree() {
  const fs::path root = large_tree_root();
  if (fs::exists(root / "complete")) return;
  std::fprintf(stderr, "generating %d files under %s (kept for later runs) ...\n", kLargeFolders * kPerFolder,
               root.c_str());
  const Bytes body = photo_body(320, 240);
  const Bytes thumb = torvel::testing::encode_jpeg(160, 120);
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back([&] {
      for (int f; (f = next.fetch_add(1)) < kLargeFolders;) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "f%04d", f);
        fs::create_directories(root / folder);
        for (int i = 0; i < kPerFolder; ++i) {
          const int n = f * kPerFolder + i;
          char name[24];
          std::snprintf(name, sizeof name, "IMG_%06d.JPG", n);
          const Bytes file = tree_file(body, thumb, n, 0);
          write_file(root / folder / name, file);
          // Two bytes a file, since the camera names make the sizes of neighbours differ by one.
          fs::resize_file(root / folder / name, file.size() + 2 * static_cast<std::uintmax_t>(n));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  std::ofstream(root / "complete") << "done\n";
}

// Every file under `root`, with lstat, in walk order.
void walk_with_stat(const fs::path& root, std::vector<fs::path>* files) {
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    while (const dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(dir / name);
      } else if (S_ISREG(st.st_mode) && files != nullptr) {
        files->push_back(dir / name);
      }
    }
    closedir(d);
  }
}

// The floor of a first scan: the walk, then every file's first 64 KiB read on all processors.
void floor_walk_stat_head() {
  std::vector<fs::path> files;
  walk_with_stat(tree_root(), &files);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t) {
    threads.emplace_back([&] {
      std::vector<char> buf(65536);
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        const int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        benchmark::DoNotOptimize(read(fd, buf.data(), buf.size()));
        close(fd);
      }
    });
  }
  for (auto& t : threads) t.join();
}

std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  }
  return 0;
}
std::uint64_t peak_rss_kib() { return status_kib("VmHWM:"); }

// Makes the peak figure start again from the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Five paired rounds of a measured step and its reference: the seconds of each side per round.
struct Rounds {
  std::vector<double> measured_s, reference_s;

  std::vector<double> ratios() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < measured_s.size(); ++i) out.push_back(measured_s[i] / reference_s[i]);
    return out;
  }
};

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  Rounds first_vs_work, first_vs_floor, rescan_vs_walk, one_size_vs_distinct;
  std::uint64_t peak_5k_kib = 0, peak_20k_kib = 0, peak_200k_kib = 0, base_kib = 0;
  // The resident size just before each measured scan, which its peak is counted from.
  std::uint64_t before_5k_kib = 0, before_20k_kib = 0, before_200k_kib = 0;
  std::uint64_t files = 0, files_200k = 0;
  // The scans' own anonymous resident growth at its highest (AnonymousPeak).
  std::uint64_t anon_5k_kib = 0, anon_20k_kib = 0, anon_200k_kib = 0;
} g;

double seconds_of(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The allocator's own figures at the moment the heap held the most, sampled after every written
// batch: what the scan really holds (in use) against what it has freed but the heap keeps resident
// between live blocks (free), which resident memory counts as well.
struct HeapFigures {
  std::size_t in_use = 0, free = 0, mapped = 0, rss_kib = 0, footprint = 0;
};
HeapFigures heap_now() {
  const struct mallinfo2 m = mallinfo2();
  return {m.uordblks, m.fordblks, m.hblkhd, 0, m.arena};
}

// The highest anonymous resident size (RssAnon) while it lives, polled every 2 ms on a thread of
// its own, with the heap in use at that moment and the highest heap in use seen between two steps
// of the scan (`step` is the last one passed, set by the scan's step hook). Resident memory also
// counts the pages of the databases the connections map (mmap_size), which are the kernel's page
// cache and come back from the file; the anonymous part is what the scan itself holds.
class AnonymousPeak {
 public:
  static constexpr int kSteps = 9;  // before the first step, then after each of the eight
  struct Sample {
    std::uint64_t anon_kib = 0;
    // At the highest anonymous size: the heap in use, and the heap's whole footprint (its arenas'
    // space taken from the system, free blocks included, and its own mappings).
    std::size_t heap_at_anon = 0, footprint_at_anon = 0;
    std::size_t heap_peak = 0;
  };

  explicit AnonymousPeak(bool sample_heap = false)
      : sample_heap_(sample_heap), before_kib_(status_kib("RssAnon:")), peak_kib_(before_kib_) {
    poller_ = std::thread([this] {
      while (!stop_.load()) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // The growth over the start, in KiB; stops the polling.
  std::uint64_t gained_kib() {
    if (poller_.joinable()) {
      stop_ = true;
      poller_.join();
      sample();
    }
    return peak_kib_ > before_kib_ ? peak_kib_ - before_kib_ : 0;
  }
  ~AnonymousPeak() { gained_kib(); }

  // Called by the scan's step hook: the samples from now on belong to the stretch after `index`.
  void passed(int index) { step_ = std::min(index + 1, kSteps - 1); }
  std::uint64_t before_kib() const { return before_kib_; }
  // Per stretch between steps (0: up to the first step); read after gained_kib().
  const Sample& stretch(int index) const { return stretches_[index]; }

 private:
  void sample() {
    const std::uint64_t anon = status_kib("RssAnon:");
    peak_kib_ = std::max<std::uint64_t>(peak_kib_, anon);
    if (!sample_heap_) return;
    Sample& s = stretches_[step_.load()];
    // Blocks the allocator mapped on their own (hblkhd) count as in use: they are live until freed.
    const struct mallinfo2 m = mallinfo2();
    const std::size_t heap = m.uordblks + m.hblkhd;
    s.heap_peak = std::max(s.heap_peak, heap);
    if (anon > s.anon_kib) {
      s.anon_kib = anon;
      s.heap_at_anon = heap;
      s.footprint_at_anon = m.arena + m.hblkhd;
    }
  }

  const bool sample_heap_;
  std::uint64_t before_kib_, peak_kib_;
  std::atomic<int> step_{0};
  Sample stretches_[kSteps];
  std::atomic<bool> stop_{false};
  std::thread poller_;
};

// The peak resident size and the heap in use as the scan passes each of its steps, so that the
// stage that raised the peak can be told.
struct StepFigures {
  const char* step = "";
  std::size_t peak_kib = 0, in_use = 0;
};

constexpr const char* kStepNames[] = {"lock taken",        "first pass done",  "vanished removed",
                                      "reconciled",        "duplicates found", "metadata written",
                                      "sidecars imported", "final transaction"};

Stats scan_once(const fs::path& lib, const fs::path& root, HeapFigures* heap_peak = nullptr,
                std::vector<StepFigures>* steps = nullptr, AnonymousPeak* anon = nullptr) {
  static ImportPauseGate gate;
  static const ScanControl control{&gate.stop, &gate, false};
  const ScanBatchCallback quiet = [heap_peak](const ScanBatchProgress&) {
    if (heap_peak == nullptr) return;
    HeapFigures now = heap_now();
    if (now.in_use > heap_peak->in_use) {
      now.rss_kib = status_kib("VmRSS:");
      *heap_peak = now;
    }
  };
  ScanServices services;
  if (steps != nullptr) {
    services.at_step = [steps, anon](ScanStep step) {
      steps->push_back({kStepNames[static_cast<int>(step)], peak_rss_kib(), heap_now().in_use});
      if (anon != nullptr) anon->passed(static_cast<int>(step));
    };
  }
  auto stats = run_scan(library_paths(lib), root, std::nullopt, true, std::nullopt, control, quiet, services);
  if (!stats) {
    std::fprintf(stderr, "scan failed: %s\n", stats.error().message.c_str());
    std::exit(1);
  }
  // With LUMORA_PERF_STAGE_TIMING set the scan's own stage times show where the time went.
  if (std::getenv("LUMORA_PERF_STAGE_TIMING") != nullptr) {
    std::fprintf(stderr, "%s\n", debug_string(*stats).c_str());
  }
  return *stats;
}

// The number of paired rounds behind each ratio.
constexpr int kRounds = 5;

// Runs `measured` and `reference` back to back `kRounds` times, the reference first in the even
// rounds and second in the odd ones, and records both sides' seconds. `prepare` runs before each
// pair and `after` after it, both outside the timing.
void paired_rounds(
    Rounds& rounds, const std::function<void()>& prepare, const std::function<void()>& measured,
    const std::function<void()>& reference, const std::function<void()>& after = [] {}) {
  for (int round = 0; round < kRounds; ++round) {
    prepare();
    double reference_s = 0;
    if (round % 2 == 0) reference_s = seconds_of(reference);
    const double measured_s = seconds_of(measured);
    if (round % 2 == 1) reference_s = seconds_of(reference);
    rounds.measured_s.push_back(measured_s);
    rounds.reference_s.push_back(reference_s);
    after();
  }
}

// The scan's own per-file work alone (metadata, quick thumbnail), in chunks of 128 on a pool of
// the scan's size, without the catalogue: what the first scan cannot do faster than.
void per_file_work(const std::vector<fs::path>& files, tbb::task_arena& pool) {
  for (std::size_t at = 0; at < files.size(); at += 128) {
    std::vector<MetadataJob> jobs;
    for (std::size_t i = at; i < std::min(files.size(), at + 128); ++i) {
      MetadataJob job;
      job.file.name = files[i].filename().string();
      job.folder_path = files[i].parent_path();
      job.is_new = true;
      jobs.push_back(std::move(job));
    }
    benchmark::DoNotOptimize(read_metadata_parallel(jobs, &pool, false));
  }
}

// The library of the first scans; the unchanged rescans run on the last one.
fs::path first_scan_library() { return tree_root() / "lib-first"; }

// A first scan of the 20,000 files into a fresh library, noting the largest growth of the peak
// resident and of the anonymous size over the rounds.
void measured_20k_scan() {
  reset_peak_rss();
  const std::uint64_t before = peak_rss_kib();
  AnonymousPeak anon;
  const Stats stats = scan_once(first_scan_library(), tree_root());
  g.anon_20k_kib = std::max(g.anon_20k_kib, anon.gained_kib());
  if (peak_rss_kib() - before > g.peak_20k_kib - g.before_20k_kib) {
    g.peak_20k_kib = peak_rss_kib();
    g.before_20k_kib = before;
  }
  g.files = stats.files;
}

void BM_FirstScanVsPerFileWork(benchmark::State& state) {
  std::vector<fs::path> files;
  walk_with_stat(tree_root(), &files);
  const SystemProbe probe = probe_system();
  tbb::task_arena pool(static_cast<int>(std::min<std::uint64_t>(64, worker_budget(probe, probe.cpu_count))));
  const auto fresh_library = [] {
    fs::remove_all(first_scan_library());
    fs::create_directories(first_scan_library());
  };
  for (auto _ : state) {
    g.first_vs_work = {};
    // The floor is measured right after each pair, against the same round's scan.
    std::vector<double> floor_s;
    paired_rounds(
        g.first_vs_work, fresh_library, measured_20k_scan, [&] { per_file_work(files, pool); },
        [&] { floor_s.push_back(seconds_of(floor_walk_stat_head)); });
    g.first_vs_floor = {g.first_vs_work.measured_s, floor_s};
    // How much of the resident memory is the databases' mapped pages rather than the scan's own.
    std::fprintf(stderr, "after the 20,000-file scan: RssAnon %llu KiB, RssFile %llu KiB\n",
                 static_cast<unsigned long long>(status_kib("RssAnon:")),
                 static_cast<unsigned long long>(status_kib("RssFile:")));
    state.SetIterationTime(median_of(g.first_vs_work.measured_s));
  }
  state.counters["ratio_to_work"] = median_of(g.first_vs_work.ratios());
  state.counters["files_per_s"] = static_cast<double>(g.files) / median_of(g.first_vs_work.measured_s);
  state.counters["peak_rss_MiB"] = static_cast<double>(g.peak_20k_kib) / 1024.0;
}

void BM_UnchangedRescanVsWalk(benchmark::State& state) {
  for (auto _ : state) {
    g.rescan_vs_walk = {};
    const auto rescan = [] {
      const Stats stats = scan_once(first_scan_library(), tree_root());
      if (stats.updated != 0) {
        std::fprintf(stderr, "rescan updated %llu files\n", static_cast<unsigned long long>(stats.updated));
      }
    };
    paired_rounds(
        g.rescan_vs_walk, [] {}, rescan, [] { walk_with_stat(tree_root(), nullptr); });
    state.SetIterationTime(median_of(g.rescan_vs_walk.measured_s));
  }
  state.counters["ratio_to_walk"] = median_of(g.rescan_vs_walk.ratios());
  state.counters["files_per_s"] = static_cast<double>(g.files) / median_of(g.rescan_vs_walk.measured_s);
}

// The first scan of the one-size tree against the first scan of the tree whose files have sizes
// of their own, each into a fresh library.
void BM_OneSizeVsDistinctSizes(benchmark::State& state) {
  const fs::path one_size_lib = one_size_root() / "lib-one-size";
  const fs::path distinct_lib = one_size_root() / "lib-distinct";
  const auto fresh_libraries = [&] {
    for (const fs::path& lib : {one_size_lib, distinct_lib}) {
      fs::remove_all(lib);
      fs::create_directories(lib);
    }
  };
  for (auto _ : state) {
    g.one_size_vs_distinct = {};
    paired_rounds(
        g.one_size_vs_distinct, fresh_libraries, [&] { (void)scan_once(one_size_lib, one_size_photos()); },
        [&] { (void)scan_once(distinct_lib, tree_root()); });
    state.SetIterationTime(median_of(g.one_size_vs_distinct.measured_s));
  }
  state.counters["ratio_to_distinct"] = median_of(g.one_size_vs_distinct.ratios());
}

// One first scan of `root` into a fresh library `lib_name`, with the resident size just before it
// and its peak.
struct MeasuredScan {
  Stats stats;
  double seconds = 0;
  std::uint64_t before_kib = 0, peak_kib = 0, anon_kib = 0;
  HeapFigures heap_before, heap_peak;
};
MeasuredScan measured_first_scan(const char* lib_name, const fs::path& root) {
  const fs::path lib = tree_root() / lib_name;
  fs::remove_all(lib);
  fs::create_directories(lib);
  reset_peak_rss();
  MeasuredScan m;
  m.before_kib = peak_rss_kib();
  m.heap_before = heap_now();
  m.heap_peak = m.heap_before;
  std::vector<StepFigures> steps;
  AnonymousPeak anon(true);
  m.seconds = seconds_of([&] { m.stats = scan_once(lib, root, &m.heap_peak, &steps, &anon); });
  m.peak_kib = peak_rss_kib();
  m.anon_kib = anon.gained_kib();
  for (const StepFigures& s : steps) {
    const double n = std::max<double>(1, static_cast<double>(m.stats.files));
    std::fprintf(stderr, "  at %-18s peak resident %6.0f, heap in use %6.0f bytes per file over the scan\n",
                 s.step, (static_cast<double>(s.peak_kib) - static_cast<double>(m.before_kib)) * 1024.0 / n,
                 (static_cast<double>(s.in_use) - static_cast<double>(m.heap_before.in_use)) / n);
  }
  const double heap_base = static_cast<double>(m.heap_before.in_use + m.heap_before.mapped);
  const double footprint_base = static_cast<double>(m.heap_before.footprint + m.heap_before.mapped);
  for (int i = 0; i < AnonymousPeak::kSteps; ++i) {
    const AnonymousPeak::Sample& s = anon.stretch(i);
    if (s.anon_kib == 0) continue;
    const double n = std::max<double>(1, static_cast<double>(m.stats.files));
    std::fprintf(stderr,
                 "  %-5s %-18s anonymous at most %6.0f, heap in use then %6.0f (footprint %6.0f), heap in "
                 "use at most %6.0f bytes per file over the scan\n",
                 i == 0 ? "up to" : "after", i == 0 ? "lock taken" : kStepNames[i - 1],
                 (static_cast<double>(s.anon_kib) - static_cast<double>(anon.before_kib())) * 1024.0 / n,
                 (static_cast<double>(s.heap_at_anon) - heap_base) / n,
                 (static_cast<double>(s.footprint_at_anon) - footprint_base) / n,
                 (static_cast<double>(s.heap_peak) - heap_base) / n);
  }
  std::fprintf(stderr, "after the scan of %llu files: RssAnon %llu KiB, RssFile %llu KiB\n",
               static_cast<unsigned long long>(m.stats.files),
               static_cast<unsigned long long>(status_kib("RssAnon:")),
               static_cast<unsigned long long>(status_kib("RssFile:")));
  if (m.stats.files > 0) {
    const double n = static_cast<double>(m.stats.files);
    const auto grown = [&](std::size_t peak, std::size_t before) {
      return static_cast<double>(peak > before ? peak - before : 0) / n;
    };
    std::fprintf(stderr,
                 "heap at its peak, per file over the scan: in use %.0f, free in the heap %.0f, mapped "
                 "%.0f bytes; resident then %.0f\n",
                 grown(m.heap_peak.in_use, m.heap_before.in_use), grown(m.heap_peak.free, m.heap_before.free),
                 grown(m.heap_peak.mapped, m.heap_before.mapped),
                 grown(m.heap_peak.rss_kib * 1024, m.before_kib * 1024));
  }
  fs::remove_all(lib);
  return m;
}

void BM_PeakMemory5000(benchmark::State& state) {
  for (auto _ : state) {
    const MeasuredScan m = measured_first_scan("lib-5k", tree_root() / "small");
    g.base_kib = g.before_5k_kib = m.before_kib;
    g.peak_5k_kib = m.peak_kib;
    g.anon_5k_kib = m.anon_kib;
    state.SetIterationTime(m.seconds);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(g.peak_5k_kib) / 1024.0;
}

void BM_PeakMemory200000(benchmark::State& state) {
  // Made here rather than at the start, so that a run of the other benchmarks alone
  // (--benchmark_filter) neither waits for it nor needs its room.
  generate_large_tree();
  for (auto _ : state) {
    const MeasuredScan m = measured_first_scan("lib-200k", large_tree_root());
    g.before_200k_kib = m.before_kib;
    g.peak_200k_kib = m.peak_kib;
    g.files_200k = m.stats.files;
    g.anon_200k_kib = m.anon_kib;
    state.SetIterationTime(m.seconds);
    state.counters["files_per_s"] = static_cast<double>(m.stats.files) / m.seconds;
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(g.peak_200k_kib) / 1024.0;
}

// The scan's own share of a peak: what the process gained over the scan.
double own_mib(std::uint64_t peak_kib, std::uint64_t before_kib) {
  return static_cast<double>(peak_kib > before_kib ? peak_kib - before_kib : 0) / 1024.0;
}

// The three load averages of /proc/loadavg.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// "NAME: median R (min-max A-B) over 5 paired rounds, target <= T; DETAIL"; the medians of both
// sides follow.
void print_ratio(const char* name, const Rounds& rounds, double target, const char* measured,
                 const char* reference) {
  const std::vector<double> ratios = rounds.ratios();
  if (ratios.empty()) return;
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf(
      "%s: median %.2f (spread %.2f-%.2f) over %zu paired rounds, target <= %g; %s %.3f s, "
      "%s %.3f s (medians)\n",
      name, median_of(ratios), *low, *high, ratios.size(), target, measured, median_of(rounds.measured_s),
      reference, median_of(rounds.reference_s));
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator settings of the program, so that the scan runs as it does there.
  torvel::tune_allocator_for_image_buffers();
  benchmark::Initialize(&argc, argv);
  std::fprintf(stderr, "generating %d files under %s ...\n", kFolders * kPerFolder, tree_root().c_str());
  generate_tree();
  generate_one_size_tree();
  // The 5,000-file scan runs first, so that its peak is not the larger scan's.
  benchmark::RegisterBenchmark("PeakMemory5000", BM_PeakMemory5000)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("FirstScanVsPerFileWork", BM_FirstScanVsPerFileWork)
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RegisterBenchmark("UnchangedRescanVsWalk", BM_UnchangedRescanVsWalk)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("OneSizeVsDistinctSizes", BM_OneSizeVsDistinctSizes)
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RegisterBenchmark("PeakMemory200000", BM_PeakMemory200000)->Iterations(1)->UseManualTime();
  const std::string load_at_start = load_average();
  benchmark::RunSpecifiedBenchmarks();
  const std::string load_at_end = load_average();
  std::printf("\nload average at the start: %s; at the end: %s\n", load_at_start.c_str(), load_at_end.c_str());
  std::printf("first scan of %llu files, %.0f files/s (median)\n", static_cast<unsigned long long>(g.files),
              static_cast<double>(g.files) / median_of(g.first_vs_work.measured_s));
  print_ratio("first scan / per-file work", g.first_vs_work, 1.3, "first scan", "per-file work");
  print_ratio("first scan / floor (parallel walk+stat+64 KiB head)", g.first_vs_floor, 3, "first scan", "floor");
  print_ratio("unchanged rescan / bare walk+stat", g.rescan_vs_walk, 2, "rescan", "walk");
  print_ratio("first scan, 20,000 files of one size / of distinct sizes", g.one_size_vs_distinct, 1.5, "one size",
              "distinct sizes");
  std::printf("peak resident memory:  %10s %10s %10s\n", "5,000", "20,000", "200,000");
  std::printf("  whole process (MiB)  %10.1f %10.1f %10.1f\n", g.peak_5k_kib / 1024.0, g.peak_20k_kib / 1024.0,
              g.peak_200k_kib / 1024.0);
  std::printf("  scan's own (MiB)     %10.1f %10.1f %10.1f\n", own_mib(g.peak_5k_kib, g.before_5k_kib),
              own_mib(g.peak_20k_kib, g.before_20k_kib), own_mib(g.peak_200k_kib, g.before_200k_kib));
  std::printf("  scan's own, anonymous  %8.1f %10.1f %10.1f\n", g.anon_5k_kib / 1024.0, g.anon_20k_kib / 1024.0,
              g.anon_200k_kib / 1024.0);
  std::printf("  (process before the scans %.1f MiB; the whole share counts the databases' mapped pages)\n",
              g.base_kib / 1024.0);
  if (g.files_200k > 0) {
    const double files = static_cast<double>(g.files_200k);
    std::printf(
        "scan memory per file: %.0f bytes anonymous (resident %.0f bytes, the databases' mapped pages "
        "included)\n",
        static_cast<double>(g.anon_200k_kib) * 1024.0 / files,
        own_mib(g.peak_200k_kib, g.before_200k_kib) * 1024.0 * 1024.0 / files);
  }
  fs::remove_all(tree_root());
  fs::remove_all(one_size_root());
  benchmark::Shutdown();
  return 0;
}
