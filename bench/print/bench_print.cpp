// The print rendition's benchmark. It writes a few 24-megapixel JPEGs of photo-like content and a
// catalogue listing them, then measures, at N threads, serve_print_request of each at target 2126
// (rendered at 4252, reduced with Lanczos-3, encoded at quality 92) against
// `vips resize FILE OUT.jpg[Q=92] SCALE --kernel lanczos3` to the same size with
// VIPS_CONCURRENCY=N, each timed from the JPEG file to the JPEG bytes.
// Run by hand: build/bench/print/bench_print [--threads=N] [--files=4]
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/photo_bench.h"
#include "indexer/export/print_rendition.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "platform/memory/allocator.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000, kTarget = 2126;

// Filled in by main before the benchmarks run, since a benchmark function receives nothing but its
// State.
struct Setup {
  fs::path dir;
  std::vector<fs::path> files;
  unsigned threads = 1;
};
Setup g_setup;
// Mean seconds per photo under the keys "ours" and "vips", written by the two benchmarks and read
// by main at the end.
std::map<std::string, double> g_seconds;

using bench::check;

// The JPEGs are kept between runs, while the catalogue is rebuilt each time to match the requested
// number of files.
void prepare(Setup& s, std::size_t files) {
  fs::create_directories(s.dir / "photos");
  s.files.clear();
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path path = s.dir / "photos" / ("IMG_" + std::to_string(3000 + i) + ".jpg");
    s.files.push_back(path);
    // An existing file is taken as it is. After a change to the size, the quality or the generated
    // content, the old photos must be deleted by hand.
    if (fs::exists(path)) continue;
    auto jpeg = encode_jpeg(bench::photo_like(kWidth, kHeight, static_cast<unsigned>(i)), 90);
    check(bool(jpeg), "encode");
    bench::write_bytes(path, jpeg->data(), jpeg->size());
  }
  const LibraryPaths paths = library_paths(s.dir);
  // Rows left by an earlier run would collide with the fixed ids inserted below.
  fs::remove(paths.library_db);
  auto lib = open_library_db(paths.library_db);
  check(bool(lib), "library.db");
  std::string sql = "INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '" +
                    (s.dir / "photos").string() + "', 'photos', 'a', 1);";
  // Media ids start at 1, so s.files[i] has id i + 1, which BM_PrintRendition relies on. The
  // literals 6000 and 4000 repeat kWidth and kHeight and must change with them.
  for (std::size_t i = 0; i < files; ++i) {
    sql += "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES (" +
           std::to_string(i + 1) + ", 1, '" + s.files[i].filename().string() + "', 0, 1, 1, 6000, 4000);";
  }
  check(bool(lib->execute_batch(sql)), "catalogue");
}

void BM_PrintRendition(benchmark::State& state) {
  const VideoServices video = with_video_stand_ins({});
  // Caps the TBB parallelism of work started inside execute() at the chosen thread count. It is
  // built before the loop, so its construction is not timed.
  tbb::task_arena arena(static_cast<int>(g_setup.threads));
  double total = 0;
  for (auto _ : state) {
    // Starting from zero in each iteration makes the result that of the last pass, not a sum over
    // passes.
    total = 0;
    for (std::size_t i = 0; i < g_setup.files.size(); ++i) {
      PrintRequest request;
      request.library_dir = g_setup.dir;
      request.id = static_cast<std::int64_t>(i + 1);
      request.target = kTarget;
      total += bench::timed([&] {
        arena.execute([&] { check(serve_print_request(request, video).status == 200, "print rendition"); });
      });
    }
  }
  // Four photos in 2.0 s give 0.5 here and 500 in the counter.
  g_seconds["ours"] = total / static_cast<double>(g_setup.files.size());
  state.counters["ms_per_photo"] = g_seconds["ours"] * 1000;
}

void BM_VipsResize(benchmark::State& state) {
  // to_string keeps six decimals: 2126 / 6000 becomes "0.354333", and 6000 times that is 2125.998,
  // within a hundredth of a pixel of the target.
  const std::string scale = std::to_string(double(kTarget) / kWidth);
  // The bracketed suffix is a libvips save option, not part of the file name. Each photo
  // overwrites the same output.
  const std::string out = (g_setup.dir / "vips-out.jpg").string() + "[Q=92]";
  double total = 0;
  for (auto _ : state) {
    total = 0;
    for (const fs::path& file : g_setup.files) {
      total += bench::timed([&] {
        // The time includes starting the process and writing the output file, as well as the
        // resize.
        check(bench::run_process({"vips", "resize", file.string(), out, scale, "--kernel", "lanczos3"}) == 0,
              "vips resize failed (install libvips-tools)");
      });
    }
  }
  g_seconds["vips"] = total / static_cast<double>(g_setup.files.size());
  state.counters["ms_per_photo"] = g_seconds["vips"] * 1000;
}

}  // namespace
}  // namespace torvel

int main(int argc, char** argv) {
  using namespace torvel;
  // The allocator settings of the program, so that the rendition runs as it does there.
  tune_allocator_for_image_buffers();
  bench::BenchArgs args = bench::read_bench_args(argc, argv, "torvel-bench-print");
  const std::size_t files = args.files;
  std::vector<char*>& rest = args.rest;
  g_setup.threads = args.threads;
  g_setup.dir = args.dir;
  std::printf("preparing %zu JPEGs of 24 MP in %s ...\n", files, g_setup.dir.c_str());
  // Needs g_setup.dir, and must finish before the benchmarks run, since both read g_setup.files.
  prepare(g_setup, files);

  // One iteration already covers every photo. Real time is needed because the work runs on other
  // threads or in a child process, which the main thread's CPU time would miss.
  auto reg = [](const char* name, auto fn) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  reg("print_rendition_2126_lanczos3", BM_PrintRendition);
  reg("vips_resize_2126_lanczos3", BM_VipsResize);
  // Initialize takes the count by pointer and lowers it as it removes the flags it recognises, so
  // it needs a variable of its own.
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The ratio divides the vips time by ours, so above 1 means ours is faster: 600 ms against 400
  // ms prints 1.50.
  const double ours = g_seconds["ours"], vips = g_seconds["vips"];
  std::printf("\nthreads %u, photos %zu\n", g_setup.threads, files);
  std::printf(
      "print rendition at %u (Lanczos-3): ours %8.1f ms, vips resize %8.1f ms per 24 MP JPEG: ratio %.2f"
      " (target >= 1)\n",
      kTarget, ours * 1000, vips * 1000, vips / ours);
  return 0;
}
