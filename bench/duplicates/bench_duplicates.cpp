// The duplicate review against the duplicate finders of the distribution, on one tree generated
// once into a temporary folder: 100,000 files in 1,000 folders. 90,000 are not copies, three of
// each size with different bytes (so every one of them is fingerprinted, the finder's worst case
// short of copies); 10,000 form 5,000 pairs of identical files in different folders, each pair of
// its own size (so every pair is compared byte for byte). The catalogue lists every file.
//
//   review   find_duplicates over the catalogue (listing, sizes, fingerprints, comparisons)
//   jdupes   jdupes -r over the tree, output discarded
//   fdupes   fdupes -r over the tree, output discarded
//
// Each is the best of three runs on a warm page cache; the target is a review at least as fast as
// the faster of the two tools. Peak resident memory is printed for each (the tools' from wait4).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "indexer/duplicates/duplicate_finder.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace torvel;

constexpr int kFolders = 1000;
constexpr int kPerFolder = 100;
constexpr int kPairs = 5000;
constexpr int kRuns = 3;

fs::path root() {
  static const fs::path r = fs::temp_directory_path() / ("torvel-bench-dup-" + std::to_string(getpid()));
  return r;
}
fs::path tree() { return root() / "tree"; }
fs::path folder(int f) { return tree() / ("f" + std::to_string(f)); }

void write_pattern(const fs::path& path, std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7919) % 251);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The tree and its catalogue. File n of folder n / 100; a pair's two files lie in folders 500
// apart.
void generate() {
  fs::create_directories(root() / "lib");
  auto lib = open_library_db(library_paths(root() / "lib").library_db);
  if (!lib) {
    std::fprintf(stderr, "library: %s\n", lib.error().text().c_str());
    std::exit(1);
  }
  std::string sql = "BEGIN;";
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directories(folder(f));
    sql += "INSERT INTO folder (id, path, name, sort_key, managed) VALUES (" + std::to_string(f + 1) + ", '" +
           folder(f).string() + "', 'f', 'f', 1);";
  }
  const int files = kFolders * kPerFolder;
  const int singles = files - 2 * kPairs;
  for (int n = 0; n < files; ++n) {
    const int f = n / kPerFolder;
    const std::string name = "IMG_" + std::to_string(n) + ".JPG";
    std::size_t size;
    if (n < singles) {
      size = 1024 + static_cast<std::size_t>(n % (singles / 3));
      write_pattern(folder(f) / name, size, static_cast<unsigned>(n));
    } else {
      const int pair = (n - singles) % kPairs;
      size = 40000 + static_cast<std::size_t>(pair);
      write_pattern(folder(f) / name, size, 1000000u + static_cast<unsigned>(pair));
    }
    sql += "INSERT INTO media (folder_id, filename, kind, size, mtime, width, height) VALUES (" +
           std::to_string(f + 1) + ", '" + name + "', 0, " + std::to_string(size) + ", 1, 1, 1);";
  }
  sql += "COMMIT;";
  if (auto s = lib->execute_batch(sql); !s) {
    std::fprintf(stderr, "catalogue: %s\n", s.error().text().c_str());
    std::exit(1);
  }
}

double seconds_of(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Figure {
  double seconds = 1e9;
  std::uint64_t peak_kib = 0;
  bool ran = false;
};
Figure g_review, g_jdupes, g_fdupes;

// The tools are started by a small runner process forked before the tree and the catalogue are
// made: a child's peak memory (wait4) also counts the memory of the process it was started from,
// and the runner's is a few MiB where this program's is far more.
struct Runner {
  int to_runner = -1;
  int from_runner = -1;
};
Runner g_runner;

struct ToolRun {
  double seconds = 0;
  std::uint64_t peak_kib = 0;
  bool ran = false;
};

// Runs `tool -r TREE` with its output on /dev/null.
ToolRun spawn_tool(const std::string& tool, const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>("-r"), const_cast<char*>(dir.c_str()),
                  nullptr};
  ToolRun run;
  pid_t pid = 0;
  run.seconds = seconds_of([&] {
    if (posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv, environ) != 0) return;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) != 127) {
      run.ran = true;
      run.peak_kib = static_cast<std::uint64_t>(usage.ru_maxrss);
    }
  });
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

void start_runner() {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) std::exit(1);
  if (fork() == 0) {
    close(down[1]);
    close(up[0]);
    char name[64];
    for (ssize_t n; (n = read(down[0], name, sizeof name - 1)) > 0;) {
      name[n] = 0;
      const ToolRun run = spawn_tool(name, tree().string());
      if (write(up[1], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) break;
    }
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  g_runner = {down[1], up[0]};
}

void run_tool(const char* tool, Figure& figure) {
  ToolRun run;
  if (write(g_runner.to_runner, tool, std::strlen(tool)) < 0 ||
      read(g_runner.from_runner, &run, sizeof run) != sizeof run) {
    return;
  }
  if (!run.ran) return;
  figure.ran = true;
  figure.seconds = std::min(figure.seconds, run.seconds);
  figure.peak_kib = std::max(figure.peak_kib, run.peak_kib);
}

void BM_Review(benchmark::State& state) {
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) {
      std::atomic<bool> cancel{false};
      reset_peak_rss();
      Result<DuplicateFindResult, DuplicateError> found = Err(duplicate_cancelled_error());
      const double s = seconds_of([&] {
        found = find_duplicates(library_paths(root() / "lib").library_db, cancel, [](const DuplicateProgress&) {});
      });
      if (!found || found->groups.size() != kPairs) {
        std::fprintf(stderr, "review failed or found %zu groups\n", found ? found->groups.size() : 0);
        std::exit(1);
      }
      g_review.seconds = std::min(g_review.seconds, s);
      g_review.peak_kib = std::max(g_review.peak_kib, peak_rss_kib());
      g_review.ran = true;
    }
    state.SetIterationTime(g_review.seconds);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(g_review.peak_kib) / 1024.0;
}

void BM_Tool(benchmark::State& state, const char* tool, Figure* figure) {
  for (auto _ : state) {
    for (int run = 0; run < kRuns; ++run) run_tool(tool, *figure);
    state.SetIterationTime(figure->ran ? figure->seconds : 0);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(figure->peak_kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tree();  // the folder's name carries this process's id: fixed before the runner is forked
  start_runner();
  std::fprintf(stderr, "generating %d files under %s ...\n", kFolders * kPerFolder, tree().c_str());
  generate();
  benchmark::RegisterBenchmark("duplicate_review", BM_Review)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("jdupes -r", BM_Tool, "jdupes", &g_jdupes)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("fdupes -r", BM_Tool, "fdupes", &g_fdupes)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const auto line = [](const char* name, const Figure& f) {
    if (!f.ran) {
      std::printf("%-8s not run (is it installed?)\n", name);
      return;
    }
    std::printf("%-8s %8.3f s   peak %7.1f MiB\n", name, f.seconds, static_cast<double>(f.peak_kib) / 1024.0);
  };
  line("review", g_review);
  line("jdupes", g_jdupes);
  line("fdupes", g_fdupes);
  double fastest = 1e9;
  for (const Figure* f : {&g_jdupes, &g_fdupes}) {
    if (f->ran) fastest = std::min(fastest, f->seconds);
  }
  if (fastest < 1e9) {
    std::printf("review / faster tool: %.2f (target <= 1.00)\n", g_review.seconds / fastest);
  }
  close(g_runner.to_runner);
  std::error_code ec;
  fs::remove_all(root(), ec);
  return 0;
}
