// What the photo benchmarks share: photo-like test pictures, the process's peak memory, and
// vipsthumbnail runs in one-thread processes as the reference they are measured against.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "indexer/imaging/image_types.h"

extern char** environ;

namespace torvel::bench {

// The peak resident size of this process (VmHWM) in KiB.
inline long self_peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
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
  bool started = true;       // false: vipsthumbnail could not be started (libvips-tools missing)
  bool succeeded = true;     // every process exited with 0
  double seconds = 0;
  long peak_kib = 0;         // the largest peak of the processes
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
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), envp.data()) != 0) {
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
