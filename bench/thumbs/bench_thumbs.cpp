// The thumbnail benchmark. It writes camera-size JPEGs (12 to 24 megapixels of photo-like content:
// gradients, bands of texture and sensor-like noise), makes their thumbnails with the thumbnail
// builder (workers and writer into a scratch library) at N threads, and then has vipsthumbnail make
// 256-px thumbnails of the same files with N processes of one thread each. It prints thumbnails per
// second of both, their ratio and the peak memory of each side. Then the same for HEIC photos as
// phones write them (tile grids with a preview). Before them it times the quick
// thumbnail's fit on one thread (an embedded 160 x 120 preview decoded at 13/8, 260 x 195, fitted to
// 256 x 192) through our resampler and through libswscale's scaler, which made the fit before.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/photo_bench.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/resize.h"
#include "indexer/imaging/tests/swscale_fit.h"
#include "indexer/thumbnails/thumbnail_builder.h"
#include "indexer/thumbnails/thumbnail_fill.h"
#include "library/db/open.h"
#include "platform/memory/allocator.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using bench::camera_picture;
using bench::self_peak_kib;

struct Setup {
  fs::path dir;
  std::vector<fs::path> files;
  std::vector<std::int64_t> ids;
  unsigned threads = 1;
};
Setup g_setup;
Setup g_heic;  // phone photos: HEIC grids of 512 x 512 tiles with a 320 x 240 preview
double g_ours_per_second = 0, g_vips_per_second = 0;
double g_heic_ours_per_second = 0, g_heic_vips_per_second = 0;
long g_heic_ours_peak_kib = 0, g_heic_vips_peak_kib = 0;
double g_fit_us = 0, g_swscale_fit_us = 0;
long g_ours_peak_kib = 0, g_vips_peak_kib = 0;

void generate(Setup& s, std::size_t count, unsigned noise) {
  fs::create_directories(s.dir / "photos");
  // 12, 16, 20 and 24 megapixels at 3:2.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{4240, 2832}, {4896, 3264}, {5472, 3648}, {6000, 4000}};
  s.files.resize(count);
  std::vector<std::thread> pool;
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < workers; ++t) {
    pool.emplace_back([&, t] {
      for (std::size_t i = t; i < count; i += workers) {
        const fs::path path = s.dir / "photos" / ("IMG_" + std::to_string(10000 + i) + ".jpg");
        s.files[i] = path;
        if (fs::exists(path)) continue;
        const auto [w, h] = sizes[i % 4];
        auto jpeg = encode_jpeg(camera_picture(w, h, static_cast<unsigned>(i), noise), 90);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
      }
    });
  }
  for (auto& t : pool) t.join();
}

void catalogue(Setup& s) {
  const LibraryPaths paths = library_paths(s.dir);
  fs::remove(paths.library_db);
  fs::remove(paths.thumbs_db);
  auto lib = open_library_db(paths.library_db);
  (void)open_thumbs_db(paths.thumbs_db);
  (void)lib->execute_batch("INSERT INTO folder (path, name, sort_key, managed) VALUES ('" +
                           (s.dir / "photos").string() + "', 'photos', 'a', 1)");
  const std::int64_t folder = lib->last_insert_rowid();
  (void)lib->execute_batch("BEGIN");
  s.ids.clear();
  for (const fs::path& f : s.files) {
    auto st = lib->prepare_cached(
        "INSERT INTO media (folder_id, filename, kind, size, mtime, width, height) VALUES (?1, ?2, 0, 1, 1, 0, 0)");
    (void)st->bind_int64(1, folder);
    (void)st->bind_text(2, f.filename().string());
    (void)st->run();
    s.ids.push_back(lib->last_insert_rowid());
  }
  (void)lib->execute_batch("COMMIT");
}

void BM_ThumbnailPool(benchmark::State& state, Setup* setup, double* per_second) {
  Setup& s = *setup;
  for (auto _ : state) {
    state.PauseTiming();
    catalogue(s);
    auto builder = make_thumbnail_builder(library_paths(s.dir), s.threads, s.threads, {});
    if (!enqueue_thumbnail_ids(*builder, s.ids)) state.SkipWithError("enqueue failed");
    auto library = open_library_db(builder->paths.library_db);
    auto thumbs = open_thumbs_db(builder->paths.thumbs_db);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    start_thumbnail_threads(*builder, ThumbnailThreadsConfig{std::move(*library), std::move(*thumbs), {}, {}});
    {
      auto guard = builder->queue->state.lock_ignoring_poison();
      while (!guard->jobs.empty() || guard->in_flight != 0) builder->queue->wake.wait(guard.native());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)shutdown_thumbnail_builder(*builder);
    *per_second = static_cast<double>(s.files.size()) / seconds;
  }
  state.counters["thumbs_per_s"] = *per_second;
}

// The calling thread's processor time: the machine is shared, and wall time would count the time
// other processes hold the processor.
std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Processor microseconds per call of `fit` on the quick thumbnail's 260 x 195 picture, the best of
// the rounds.
template <class Fit>
double fit_microseconds(Fit fit) {
  const Rgb8Image preview = camera_picture(260, 195, 1, 6);
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = thread_cpu_time();
    constexpr int kCalls = 400;
    for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(fit(preview));
    const double us = std::chrono::duration<double, std::micro>(thread_cpu_time() - start).count() / kCalls;
    best = std::min(best, us);
  }
  return best;
}

void BM_QuickThumbnailFit(benchmark::State& state) {
  for (auto _ : state) {
    g_fit_us = fit_microseconds([](const Rgb8Image& img) { return resize_to_fit(img, kThumbnailLongEdge); });
    g_swscale_fit_us = fit_microseconds([](const Rgb8Image& img) { return testing::swscale_fit(img, 256, 192); });
  }
  state.counters["fit_us"] = g_fit_us;
  state.counters["swscale_fit_us"] = g_swscale_fit_us;
}

void BM_Vipsthumbnail(benchmark::State& state, Setup* setup, double* per_second, long* peak_kib) {
  const Setup& s = *setup;
  const fs::path out = s.dir / "vips-out";
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    const bench::VipsRun run = bench::run_vipsthumbnail(s.files, s.threads, "256", 80, out);
    if (!run.started) {
      state.SkipWithError("vipsthumbnail could not be started (install libvips-tools)");
      return;
    }
    if (!run.succeeded) state.SkipWithError("vipsthumbnail failed");
    *peak_kib = std::max(*peak_kib, run.peak_kib);
    *per_second = static_cast<double>(s.files.size()) / run.seconds;
  }
  state.counters["thumbs_per_s"] = *per_second;
}

// `count` phone photos in s.dir / "photos": HEIC grids of 12 MP (4000 x 3000 in 48 tiles of 512 x
// 512) with a 320 x 240 preview, written by the tests' grid writer. Encoding the tiles is slow, so
// `distinct` of them are written (and kept between runs) and the rest are copies of those.
void generate_heic(Setup& s, std::size_t count, std::size_t distinct) {
  fs::create_directories(s.dir / "photos");
  s.files.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path path = s.dir / "photos" / ("IMG_" + std::to_string(20000 + i) + ".heic");
    s.files.push_back(path);
    if (fs::exists(path)) continue;
    const fs::path original = s.dir / ("phone-" + std::to_string(i % distinct) + ".heic");
    if (!fs::exists(original)) {
      const fs::path ppm = s.dir / "source.ppm";
      {
        const Rgb8Image picture = camera_picture(4000, 3000, static_cast<unsigned>(i % distinct), 6);
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n4000 3000\n255\n";
        out.write(reinterpret_cast<const char*>(picture.pixels.data()),
                  static_cast<std::streamsize>(picture.pixels.size()));
      }
      const std::string command = "python3 '" TORVEL_SOURCE_DIR "/indexer/imaging/tests/heif_grid.py' '" +
                                  ppm.string() + "' '" + original.string() +
                                  "' --tile 512 --quality 60 --thumbnail 320";
      const int status = std::system(command.c_str());
      fs::remove(ppm);
      if (status != 0) {
        std::fprintf(stderr, "heif_grid.py failed: %s\n", command.c_str());
        std::exit(1);
      }
    }
    fs::copy_file(original, path);
  }
}

// The builder's pool and vipsthumbnail on the files of `setup`, one after the other.
void register_comparison(const std::string& suffix, Setup* setup, double* ours, long* ours_peak_kib, double* vips,
                         long* vips_peak_kib) {
  benchmark::RegisterBenchmark(("thumbnail_pool" + suffix).c_str(),
                               [=](benchmark::State& state) {
                                 BM_ThumbnailPool(state, setup, ours);
                                 *ours_peak_kib = self_peak_kib();
                               })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark(
      ("vipsthumbnail" + suffix).c_str(),
      [=](benchmark::State& state) { BM_Vipsthumbnail(state, setup, vips, vips_peak_kib); })
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
}

void print_comparison(double ours, long ours_peak_kib, double vips, long vips_peak_kib, unsigned threads,
                      double target) {
  std::printf("thumbnail pool : %8.1f thumbnails/s, peak memory %ld MiB (whole benchmark process)\n", ours,
              ours_peak_kib / 1024);
  std::printf("vipsthumbnail  : %8.1f thumbnails/s, peak memory %ld MiB (largest of %u processes)\n", vips,
              vips_peak_kib / 1024, threads);
  if (vips > 0) std::printf("ratio          : %8.2f (target >= %.1f)\n", ours / vips, target);
}

}  // namespace
}  // namespace torvel

int main(int argc, char** argv) {
  using namespace torvel;
  // The allocator settings of the program, so that the builder runs as it does there.
  tune_allocator_for_image_buffers();
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t files = 300;
  std::size_t heic_files = 96;
  unsigned noise = 6;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      threads = static_cast<unsigned>(std::strtoul(argv[i] + 10, nullptr, 10));
    } else if (std::strncmp(argv[i], "--noise=", 8) == 0) {
      noise = static_cast<unsigned>(std::strtoul(argv[i] + 8, nullptr, 10));
    } else if (std::strncmp(argv[i], "--heic-files=", 13) == 0) {
      heic_files = std::strtoul(argv[i] + 13, nullptr, 10);
    } else if (std::strncmp(argv[i], "--files=", 8) == 0) {
      files = std::strtoul(argv[i] + 8, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  g_setup.threads = std::max(1u, threads);
  const char* keep = std::getenv("TORVEL_BENCH_DIR");
  g_setup.dir = keep != nullptr
                    ? fs::path(keep)
                    : fs::temp_directory_path() / ("torvel-bench-thumbs-noise" + std::to_string(noise));
  std::printf("generating %zu JPEGs of 12 to 24 MP in %s ...\n", files, g_setup.dir.c_str());
  // Generated in a child process, so that the peak memory of this process is the benchmark's own.
  if (pid_t child = fork(); child == 0) {
    generate(g_setup, files, noise);
    _exit(0);
  } else if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
  }
  g_setup.files.clear();
  for (std::size_t i = 0; i < files; ++i)
    g_setup.files.push_back(g_setup.dir / "photos" / ("IMG_" + std::to_string(10000 + i) + ".jpg"));

  g_heic.threads = g_setup.threads;
  g_heic.dir = g_setup.dir.parent_path() / (g_setup.dir.filename().string() + "-heic");
  if (heic_files > 0) {
    std::printf("writing %zu HEIC tile grids of 12 MP in %s ...\n", heic_files, g_heic.dir.c_str());
    generate_heic(g_heic, heic_files, 4);
  }

  benchmark::RegisterBenchmark("quick_thumbnail_fit", BM_QuickThumbnailFit)->Iterations(1)->UseRealTime();
  register_comparison("", &g_setup, &g_ours_per_second, &g_ours_peak_kib, &g_vips_per_second, &g_vips_peak_kib);
  if (heic_files > 0) {
    register_comparison("_heic", &g_heic, &g_heic_ours_per_second, &g_heic_ours_peak_kib, &g_heic_vips_per_second,
                        &g_heic_vips_peak_kib);
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nthreads %u, files %zu, noise %u\n", g_setup.threads, files, noise);
  std::printf(
      "quick-thumbnail fit 260x195 -> 256x192, one thread: %.1f us before (libswscale), %.1f us now (processor time)\n",
      g_swscale_fit_us, g_fit_us);
  print_comparison(g_ours_per_second, g_ours_peak_kib, g_vips_per_second, g_vips_peak_kib, g_setup.threads, 1.5);
  if (heic_files > 0) {
    std::printf("\nHEIC, %zu phone photos (12 MP grids of 512 x 512 tiles with a 320 x 240 preview):\n",
                heic_files);
    print_comparison(g_heic_ours_per_second, g_heic_ours_peak_kib, g_heic_vips_per_second, g_heic_vips_peak_kib,
                     g_setup.threads, 1.0);
  }
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char text[128] = {};
    if (std::fgets(text, sizeof text, f) != nullptr) std::printf("load %s", text);
    std::fclose(f);
  }
  return 0;
}
