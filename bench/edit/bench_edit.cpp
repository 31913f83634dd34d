// The edit renderer's benchmark. It writes a few 24-megapixel JPEGs of photo-like content (smooth
// shading with fine detail and grain), then measures, at N threads:
//   - render_edit of each JPEG with tone, sharpen and glow at 2048 pixels;
//   - the gaussian blur of one 6000 x 4000 picture at sigma 1.5 and 20, against `vips gaussblur`
//     of the same picture (vips' own format, so loading is a memory map) with VIPS_CONCURRENCY=N,
//     timed as a whole process run and also less a `vips copy` of the same file; at sigma 1.5
//     also through the portable inner loops, which shows what the vector ones give;
//   - effect_previews of 12 candidates of one JPEG (128 pixels).
// Run by hand: build/bench/edit/bench_edit [--threads=N] [--files=4]
// On a busy machine add --benchmark_repetitions=N --benchmark_enable_random_interleaving=true: the
// summary quotes the fastest run of each figure, the runs of ours and of vips taken in turns.
#include <benchmark/benchmark.h>
#include <oneapi/tbb/task_arena.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/photo_bench.h"
#include "indexer/edit/edit.h"
#include "indexer/edit_render/edit_kernels.h"
#include "indexer/edit_render/edit_render.h"
#include "indexer/edit_render/effect_previews.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/open.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using bench::photo_like;
using bench::run_process;
using bench::timed;
using bench::write_bytes;

constexpr std::uint32_t kWidth = 6000, kHeight = 4000;

struct Setup {
  fs::path dir;
  std::vector<fs::path> files;
  unsigned threads = 1;
  Rgb8Image picture;
  LibraryPaths paths;
  std::int64_t preview_id = 0;
};
Setup g_setup;
std::map<std::string, double> g_seconds;

using bench::check;

// The fastest of the repetitions: the one least disturbed by the machine's other work.
void keep_fastest(const std::string& key, double seconds) {
  auto [at, fresh] = g_seconds.try_emplace(key, seconds);
  if (!fresh) at->second = std::min(at->second, seconds);
}

void prepare(Setup& s, std::size_t files) {
  fs::create_directories(s.dir / "photos");
  s.files.clear();
  for (std::size_t i = 0; i < files; ++i) {
    const fs::path path = s.dir / "photos" / ("IMG_" + std::to_string(2000 + i) + ".jpg");
    s.files.push_back(path);
    if (fs::exists(path)) continue;
    const Rgb8Image img = photo_like(kWidth, kHeight, static_cast<unsigned>(i));
    auto jpeg = encode_jpeg(img, 90);
    check(bool(jpeg), "encode");
    write_bytes(path, jpeg->data(), jpeg->size());
  }
  s.picture = photo_like(kWidth, kHeight, 99);
  const fs::path ppm = s.dir / "blur.ppm", native = s.dir / "blur.v";
  if (!fs::exists(native)) {
    write_bytes(ppm, s.picture.pixels.data(), s.picture.pixels.size(),
                "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n");
    check(run_process({"vips", "copy", ppm.string(), native.string()}) == 0,
          "vips copy failed (install libvips-tools)");
  }
  s.paths = library_paths(s.dir);
  fs::remove(s.paths.library_db);
  auto lib = open_library_db(s.paths.library_db);
  check(bool(lib), "library.db");
  check(bool(lib->execute_batch("INSERT INTO folder (path, name, sort_key, managed) VALUES ('" +
                                (s.dir / "photos").string() +
                                "', 'photos', 'a', 1);"
                                "INSERT INTO media (folder_id, filename, kind, size, mtime, width, height)"
                                " VALUES (1, 'IMG_2000.jpg', 0, 1, 1, 6000, 4000);")),
        "catalogue");
  s.preview_id = lib->last_insert_rowid();
}

Edit edit_of(const char* text) {
  auto e = edit_params_from_json(text);
  check(bool(e), text);
  return *e;
}

void BM_RenderEdit(benchmark::State& state) {
  const Edit edit =
      edit_of(R"({"contrast":[0.03,0.97],"fill":0.2,"temp":0.2,"saturation":0.2,"sharpen":0.4,"glow":0.3})");
  const VideoHooks video = with_video_stand_ins({});
  tbb::task_arena arena(static_cast<int>(g_setup.threads));
  double total = 0;
  for (auto _ : state) {
    total = 0;
    for (const fs::path& file : g_setup.files) {
      total +=
          timed([&] { arena.execute([&] { check(bool(render_edit(file, edit, 2048, video)), "render_edit"); }); });
    }
  }
  keep_fastest("render_edit", total / static_cast<double>(g_setup.files.size()));
  state.counters["ms_per_photo"] = total / static_cast<double>(g_setup.files.size()) * 1000;
}

void BM_Gaussian(benchmark::State& state, double sigma, BlurKernels kernels) {
  tbb::task_arena arena(static_cast<int>(g_setup.threads));
  double seconds = 0;
  for (auto _ : state) {
    seconds = timed(
        [&] { arena.execute([&] { benchmark::DoNotOptimize(gaussian_blur(g_setup.picture, sigma, kernels)); }); });
  }
  keep_fastest((kernels == BlurKernels::portable ? "portable sigma " : "ours sigma ") + std::to_string(sigma),
               seconds);
  state.counters["ms"] = seconds * 1000;
}

void BM_VipsGaussblur(benchmark::State& state, double sigma) {
  const std::string in = (g_setup.dir / "blur.v").string(), out = (g_setup.dir / "blurred.v").string();
  double whole = 0, copy = 0;
  for (auto _ : state) {
    whole = timed([&] {
      check(run_process({"vips", "gaussblur", in, out, std::to_string(sigma)}) == 0, "gaussblur");
    });
    copy = timed([&] { check(run_process({"vips", "copy", in, out}) == 0, "copy"); });
  }
  keep_fastest("vips sigma " + std::to_string(sigma), whole);
  keep_fastest("vips copy sigma " + std::to_string(sigma), copy);
  state.counters["ms"] = whole * 1000;
}

void BM_EffectPreviews(benchmark::State& state) {
  std::vector<Edit> candidates;
  for (const char* text :
       {"{}", R"({"effect":"bw"})", R"({"effect":"sepia"})", R"({"effect":"warm"})", R"({"effect":"tint"})",
        R"({"effect":"filtered_bw"})", R"({"effect":"tint","effect_color":[0.4,0.7,1]})",
        R"({"focus":{"kind":"soft"}})", R"({"focus":{"kind":"bw"}})", R"({"focus":{"kind":"grad"}})",
        R"({"effect":"sepia","focus":{"kind":"soft","amount":1}})", R"({"saturation":-0.5})"}) {
    candidates.push_back(edit_of(text));
  }
  const VideoHooks video = with_video_stand_ins({});
  tbb::task_arena arena(static_cast<int>(g_setup.threads));
  double seconds = 0;
  for (auto _ : state) {
    seconds = timed([&] {
      arena.execute([&] {
        auto jpegs =
            render_effect_previews(g_setup.paths, g_setup.preview_id, candidates, kEffectPreviewSize, video);
        check(jpegs && jpegs->size() == 12, "effect_previews");
      });
    });
  }
  keep_fastest("effect_previews", seconds);
  state.counters["ms"] = seconds * 1000;
}

}  // namespace
}  // namespace torvel

int main(int argc, char** argv) {
  using namespace torvel;
  bench::BenchArgs args = bench::read_bench_args(argc, argv, "torvel-bench-edit");
  const std::size_t files = args.files;
  std::vector<char*>& rest = args.rest;
  g_setup.threads = args.threads;
  g_setup.dir = args.dir;
  std::printf("preparing %zu JPEGs of 24 MP and a 6000 x 4000 picture in %s ...\n", files, g_setup.dir.c_str());
  prepare(g_setup, files);

  auto reg = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  reg("render_edit_2048", BM_RenderEdit);
  for (double sigma : {1.5, 20.0}) {
    reg("gaussian_blur/sigma=" + std::to_string(sigma),
        [sigma](benchmark::State& s) { BM_Gaussian(s, sigma, BlurKernels::best); });
    if (sigma < kBoxBlurSigma) {
      reg("gaussian_blur_portable/sigma=" + std::to_string(sigma),
          [sigma](benchmark::State& s) { BM_Gaussian(s, sigma, BlurKernels::portable); });
    }
    reg("vips_gaussblur/sigma=" + std::to_string(sigma),
        [sigma](benchmark::State& s) { BM_VipsGaussblur(s, sigma); });
  }
  reg("effect_previews_12", BM_EffectPreviews);
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nthreads %u, photos %zu\n", g_setup.threads, files);
  std::printf("render_edit at 2048 (tone, sharpen, glow): %8.1f ms per 24 MP JPEG\n",
              g_seconds["render_edit"] * 1000);
  for (double sigma : {1.5, 20.0}) {
    const std::string s = std::to_string(sigma);
    const double ours = g_seconds["ours sigma " + s], vips = g_seconds["vips sigma " + s],
                 vips_less = vips - g_seconds["vips copy sigma " + s];
    std::printf(
        "gaussian sigma %-5g: ours %8.1f ms, vips gaussblur %8.1f ms (%.1f ms less its copy): ratio %.2f (%.2f)"
        " (target >= 1)\n",
        sigma, ours * 1000, vips * 1000, vips_less * 1000, vips / ours, vips_less / ours);
    if (const auto portable = g_seconds.find("portable sigma " + s); portable != g_seconds.end()) {
      std::printf("                      ours through the portable loops %8.1f ms\n", portable->second * 1000);
    }
  }
  std::printf("effect_previews of 12 candidates: %8.1f ms\n", g_seconds["effect_previews"] * 1000);
  return 0;
}
