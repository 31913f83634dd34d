// What the picture benchmarks share: photo-like test content, writing it out, running reference
// tools (with this process's environment, or as one-thread vipsthumbnail processes), timing one
// call, and the process's peak memory and processor time.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "indexer/imaging/image_types.h"

extern char** environ;

namespace torvel::bench {

// Shading that varies slowly over the frame, fine stripes in a few regions and grain, so that the
// filters and the JPEG coder see about what a camera gives them.
inline Rgb8Image photo_like(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::uint32_t noise = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = &img.pixels[std::size_t{y} * w * 3];
    for (std::uint32_t x = 0; x < w; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 29) - 4;
      const double u = double(x) / w, v = double(y) / h;
      const int detail = ((x / 2 + y / 3) % 5 == 0 && v > 0.3 && v < 0.6) ? 40 : 0;
      const int r = static_cast<int>(60 + 150 * u * (1 - v)) + grain + detail;
      const int g = static_cast<int>(40 + 120 * v + 30 * std::sin(u * 9 + seed)) + grain + detail;
      const int b = static_cast<int>(90 + 100 * (1 - u) * v) + grain;
      row[x * 3] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
      row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
      row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
    }
  }
  return img;
}

inline void write_bytes(const std::filesystem::path& path, const void* data, std::size_t size,
                        const std::string& head = "") {
  std::ofstream out(path, std::ios::binary);
  out << head;
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Starts `args` (looked up on PATH) with the environment `envp`; the child's pid, or -1.
inline pid_t spawn_program(std::vector<std::string> args, char** envp) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp) != 0) return -1;
  return pid;
}

// Runs a program with the environment of this process (VIPS_CONCURRENCY included).
inline int run_process(std::vector<std::string> args) {
  const pid_t pid = spawn_program(std::move(args), environ);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class F>
double timed(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ends the benchmark with "{program}: {what}" unless `ok`.
inline void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
  }
}

// The command line of a picture benchmark: --threads=N (default: every processor), --files=N
// (default 4); the rest goes to Google Benchmark. Sets VIPS_CONCURRENCY to the thread count, so
// the reference tools run with the same threads. The folder is TORVEL_BENCH_DIR, else `fallback`
// under the temporary folder.
struct BenchArgs {
  unsigned threads = 1;
  std::size_t files = 4;
  std::filesystem::path dir;
  std::vector<char*> rest;
};

inline BenchArgs read_bench_args(int argc, char** argv, const char* fallback) {
  BenchArgs args;
  args.threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      args.threads = static_cast<unsigned>(std::strtoul(argv[i] + 10, nullptr, 10));
    } else if (std::strncmp(argv[i], "--files=", 8) == 0) {
      args.files = std::max<std::size_t>(1, std::strtoul(argv[i] + 8, nullptr, 10));
    } else {
      args.rest.push_back(argv[i]);
    }
  }
  args.threads = std::max(1u, args.threads);
  setenv("VIPS_CONCURRENCY", std::to_string(args.threads).c_str(), 1);
  const char* keep = std::getenv("TORVEL_BENCH_DIR");
  args.dir = keep != nullptr ? std::filesystem::path(keep) : std::filesystem::temp_directory_path() / fallback;
  return args;
}

// The peak resident size of this process (VmHWM) in KiB.
inline long self_peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The processor time this process has used so far, all its threads, user and system, in seconds.
inline double self_processor_seconds() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

// A photo-like picture: smooth gradients, a few broad bands of texture and sensor-like noise of
// amplitude `noise` (0 to 255), so the entropy coder has about as much work as with a real photo.
inline Rgb8Image camera_picture(std::uint32_t w, std::uint32_t h, unsigned seed, unsigned noise) {
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::minstd_rand rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = &img.pixels[std::size_t{y} * w * 3];
    const bool textured = ((y * 8 / h) % 3) == 1;
    for (std::uint32_t x = 0; x < w; ++x) {
      const unsigned n = noise == 0 ? 0 : static_cast<unsigned>(rng() % (noise + 1));
      const unsigned texture = textured ? ((x / 3 + y / 5 + seed) % 7) * 6 : 0;
      row[x * 3] = static_cast<std::uint8_t>((x * 200 / w + n + texture) & 255);
      row[x * 3 + 1] = static_cast<std::uint8_t>((y * 200 / h + n + texture / 2) & 255);
      row[x * 3 + 2] = static_cast<std::uint8_t>(((x + y) * 128 / (w + h) + seed * 7 + n) & 255);
    }
  }
  return img;
}

// The outcome of one vipsthumbnail round.
struct VipsRun {
  bool started = true;    // false: vipsthumbnail could not be started (libvips-tools missing)
  bool succeeded = true;  // every process exited with 0
  double seconds = 0;
  long peak_kib = 0;  // the largest peak of the processes
};

// vipsthumbnail --size `size` of `files` into `out_dir` as "%s.jpg[Q=`quality`]", the files dealt
// round-robin to `processes` processes of one thread each (VIPS_CONCURRENCY=1), all at once; the
// wall time of the whole round.
inline VipsRun run_vipsthumbnail(const std::vector<std::filesystem::path>& files, unsigned processes,
                                 const std::string& size, int quality, const std::filesystem::path& out_dir) {
  std::vector<std::vector<std::filesystem::path>> groups(std::max(1u, processes));
  for (std::size_t i = 0; i < files.size(); ++i) groups[i % groups.size()].push_back(files[i]);
  std::vector<std::string> env_text = {"VIPS_CONCURRENCY=1"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VIPS_CONCURRENCY=", 17) != 0) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  VipsRun run;
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (const auto& group : groups) {
    if (group.empty()) continue;
    std::vector<std::string> args = {"vipsthumbnail", "--size", size, "-o",
                                     (out_dir / ("%s.jpg[Q=" + std::to_string(quality) + "]")).string()};
    for (const auto& f : group) args.push_back(f.string());
    const pid_t pid = spawn_program(std::move(args), envp.data());
    if (pid < 0) {
      run.started = false;
      break;
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.peak_kib = std::max(run.peak_kib, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.succeeded = false;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace torvel::bench
