// The edit renderer's benchmark. It writes a few 24-megapixel JPEGs of photo-like content (smooth
// shading with fine detail and grain), then measures, at N threads:
//   - render_edit of each JPEG with tone, sharpen and glow at 2048 pixels;
//   - the gaussian blur of one 6000 x 4000 picture at sigma 1.5 and 20, against `vips gaussblur`
//     of the same picture (vips' own format, so loading is a memory map) with VIPS_CONCURRENCY=N,
//     timed as a whole process run and also less a `vips copy` of the same file: in paired rounds
//     (--rounds=N, default 9, after one round that is not counted), each round ours, then vips
//     gaussblur, then vips copy, so that both sides see the same load; the summary gives the
//     medians, the median of the rounds' ratios and the load average before and after. At sigma 1.5
//     also through the portable inner loops, which shows what the vector ones give;
//   - effect_previews of 12 candidates of one JPEG (128 pixels).
// Run by hand: build/bench/edit/bench_edit [--threads=N] [--files=4] [--rounds=9]
// On a busy machine give both sides the same processors: taskset -c 0-3 build/bench/edit/bench_edit
// --threads=4 (vips runs as a child and keeps the set). For the other figures add
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true: the summary quotes the
// fastest run of each of them.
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
#include <algorithm>
#include <map>
#include <sched.h>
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
  const VideoServices video = with_video_stand_ins({});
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

// The rounds of one sigma: ours, vips gaussblur and vips copy, each round the three in turn; the
// wall times and, less disturbed by the machine's other work, the processor times (ours: this
// process, its pool's waiting included; vips: the child).
struct BlurRounds {
  std::vector<double> ours, vips, copy;
  std::vector<double> ours_cpu, vips_cpu, copy_cpu;
};
std::map<double, BlurRounds> g_rounds;
std::size_t g_round_count = 9;

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The processor time of the finished children of this process, user and system, in seconds.
double children_processor_seconds() {
  rusage used{};
  ::getrusage(RUSAGE_CHILDREN, &used);
  return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void BM_GaussianAgainstVips(benchmark::State& state, double sigma) {
  const std::string in = (g_setup.dir / "blur.v").string(), out = (g_setup.dir / "blurred.v").string();
  tbb::task_arena arena(static_cast<int>(g_setup.threads));
  BlurRounds& rounds = g_rounds[sigma];
  for (auto _ : state) {
    // Round 0 warms the pool, the caches and the file; it is not counted.
    for (std::size_t round = 0; round <= g_round_count; ++round) {
      const double cpu_start = bench::self_processor_seconds();
      const double ours =
          timed([&] { arena.execute([&] { benchmark::DoNotOptimize(gaussian_blur(g_setup.picture, sigma)); }); });
      const double ours_cpu = bench::self_processor_seconds() - cpu_start;
      const double children_start = children_processor_seconds();
      const double vips = timed([&] {
        check(run_process({"vips", "gaussblur", in, out, std::to_string(sigma)}) == 0, "gaussblur");
      });
      const double children_between = children_processor_seconds();
      const double copy = timed([&] { check(run_process({"vips", "copy", in, out}) == 0, "copy"); });
      if (round == 0) continue;
      rounds.ours.push_back(ours);
      rounds.vips.push_back(vips);
      rounds.copy.push_back(copy);
      rounds.ours_cpu.push_back(ours_cpu);
      rounds.vips_cpu.push_back(children_between - children_start);
      rounds.copy_cpu.push_back(children_processor_seconds() - children_between);
    }
  }
  state.counters["ours_ms"] = median_of(rounds.ours) * 1000;
  state.counters["vips_ms"] = median_of(rounds.vips) * 1000;
}

// "gaussian sigma S: ours, vips gaussblur (less its copy): ratio (ratio less the copy)", medians of
// the rounds, the ratios being the medians of each round's own.
void print_blur_rounds(double sigma, const BlurRounds& r) {
  std::vector<double> whole, fair;
  for (std::size_t i = 0; i < r.ours.size(); ++i) {
    whole.push_back(r.vips[i] / r.ours[i]);
    fair.push_back((r.vips[i] - r.copy[i]) / r.ours[i]);
  }
  const auto [low, high] = std::minmax_element(fair.begin(), fair.end());
  std::printf(
      "gaussian sigma %-5g: ours %8.1f ms, vips gaussblur %8.1f ms (%.1f ms less its copy): ratio %.2f (%.2f)"
      " (target >= 1); medians of %zu paired rounds, ratio less the copy from %.2f to %.2f\n",
      sigma, median_of(r.ours) * 1000, median_of(r.vips) * 1000, (median_of(r.vips) - median_of(r.copy)) * 1000,
      median_of(whole), median_of(fair), r.ours.size(), *low, *high);
  std::vector<double> cpu_whole, cpu_fair;
  for (std::size_t i = 0; i < r.ours_cpu.size(); ++i) {
    cpu_whole.push_back(r.vips_cpu[i] / r.ours_cpu[i]);
    cpu_fair.push_back((r.vips_cpu[i] - r.copy_cpu[i]) / r.ours_cpu[i]);
  }
  std::printf(
      "  processor time       : ours %8.1f ms, vips gaussblur %8.1f ms (%.1f ms less its copy): ratio %.2f (%.2f)\n",
      median_of(r.ours_cpu) * 1000, median_of(r.vips_cpu) * 1000,
      (median_of(r.vips_cpu) - median_of(r.copy_cpu)) * 1000, median_of(cpu_whole), median_of(cpu_fair));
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
  const VideoServices video = with_video_stand_ins({});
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
  std::vector<char*> rest;
  for (char* arg : args.rest) {
    if (std::strncmp(arg, "--rounds=", 9) == 0) {
      g_round_count = std::max<std::size_t>(1, std::strtoul(arg + 9, nullptr, 10));
    } else {
      rest.push_back(arg);
    }
  }
  g_setup.threads = args.threads;
  g_setup.dir = args.dir;
  std::printf("preparing %zu JPEGs of 24 MP and a 6000 x 4000 picture in %s ...\n", files, g_setup.dir.c_str());
  prepare(g_setup, files);

  auto reg = [](const std::string& name, auto fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  reg("render_edit_2048", BM_RenderEdit);
  for (double sigma : {1.5, 20.0}) {
    reg("gaussian_blur_vs_vips/sigma=" + std::to_string(sigma),
        [sigma](benchmark::State& s) { BM_GaussianAgainstVips(s, sigma); });
    if (sigma < kBoxBlurSigma) {
      reg("gaussian_blur_portable/sigma=" + std::to_string(sigma),
          [sigma](benchmark::State& s) { BM_Gaussian(s, sigma, BlurKernels::portable); });
    }
  }
  reg("effect_previews_12", BM_EffectPreviews);
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  const std::string load_at_start = load_average();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::string load_at_end = load_average();

  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  std::printf("\nthreads %u, photos %zu, %d processors allowed (vips inherits them)\n", g_setup.threads, files,
              processors);
  std::printf("load average at the start: %s; at the end: %s\n", load_at_start.c_str(), load_at_end.c_str());
  std::printf("render_edit at 2048 (tone, sharpen, glow): %8.1f ms per 24 MP JPEG\n",
              g_seconds["render_edit"] * 1000);
  for (double sigma : {1.5, 20.0}) {
    const std::string s = std::to_string(sigma);
    if (const auto rounds = g_rounds.find(sigma); rounds != g_rounds.end() && !rounds->second.ours.empty()) {
      print_blur_rounds(sigma, rounds->second);
    }
    if (const auto portable = g_seconds.find("portable sigma " + s); portable != g_seconds.end()) {
      std::printf("                      ours through the portable loops %8.1f ms\n", portable->second * 1000);
    }
  }
  std::printf("effect_previews of 12 candidates: %8.1f ms\n", g_seconds["effect_previews"] * 1000);
  return 0;
}
