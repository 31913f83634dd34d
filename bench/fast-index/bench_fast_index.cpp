// The fast index against a walk: a 200,000-file NTFS image (200 folders of 1,000 photos), mounted
// read-only through ntfs-3g; the media paths below its root through the helper (started directly,
// the first request reading the whole MFT) against a walk of the mount that stats every entry, as
// the scan's walk does. Each side runs on a fresh mount; the page cache is dropped before each
// where /proc/sys/vm/drop_caches can be written (cold), else both run warm; the output says which.
// The helper is a copy of the running application, whose executable and libraries are in memory
// while it runs: after the drop, the program is loaded once (a helper call without its values ends
// at once) before the fast side is timed, and that cold load is printed on its own, with the ratio
// it would give if it counted. The answer's encoding and decoding are timed apart in process, and
// the processor time of the helper and of the reading side is printed, which a busy machine does
// not stretch.
// Run by hand: build/bench/fast-index/bench_fast_index [WORK_DIR]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "indexer/fast_index/helper_session.h"
#include "indexer/fast_index/ipc_frames.h"
#include "indexer/fast_index/tests/ntfs_images.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool drop_caches() {
  ::sync();
  std::ofstream out("/proc/sys/vm/drop_caches");
  out << "3\n";
  return static_cast<bool>(out.flush());
}

std::size_t walk(const fs::path& root) {
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
  }
  return files;
}

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Loads the helper's program as starting the application would: the call lacks its values and
// ends with exit code 2 before anything else happens.
double load_program() {
  const auto t0 = Clock::now();
  const std::string command = std::string("'") + TORVEL_HELPER_PROGRAM + "' --ntfs-index-helper 2>/dev/null";
  (void)std::system(command.c_str());
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench-fast-index";
  fs::create_directories(dir);
  const fs::path image = dir / "vol.img";
  const fs::path mnt = dir / "mnt";
  if (!fs::exists(image)) {
    std::printf("making the image (200,000 files)...\n");
    std::string commands = "dir /Photos\n";
    for (int i = 0; i < 200; ++i) {
      commands +=
          "dir /Photos/f" + std::to_string(i) + "\nfiles /Photos/f" + std::to_string(i) + " IMG_ 1000 JPG\n";
    }
    commands += "journal 1\n";
    if (!torvel::testing::make_ntfs_image(image, 1024) || !torvel::testing::fill_ntfs_image(image, commands)) {
      std::fprintf(stderr, "could not make the image\n");
      return 1;
    }
  }
  const std::string root = (mnt / "Photos").string();
  bool cold = true;
  double walk_s = 0, fast_s = 0, program_s = 0;
  std::size_t walked = 0, listed = 0;
  {
    torvel::testing::NtfsMount mount(image, mnt, true);
    if (!mount.mounted()) {
      std::fprintf(stderr, "ntfs-3g cannot mount here\n");
      return 1;
    }
    cold = drop_caches() && cold;
    const auto t0 = Clock::now();
    walked = walk(root);
    walk_s = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  {
    torvel::testing::NtfsMount mount(image, mnt, true);
    cold = drop_caches() && cold;
    program_s = load_program();
    const double self_cpu = cpu_seconds(RUSAGE_SELF), children_cpu = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = Clock::now();
    auto session = torvel::start_fast_index_session({TORVEL_HELPER_PROGRAM, torvel::HelperLaunch::Direct});
    if (!session) {
      std::fprintf(stderr, "helper: %s\n", session.error().c_str());
      return 1;
    }
    std::printf("helper started in %.3f s\n", seconds_since(t0));
    auto paths = torvel::enumerate_via_fast_index(*session, root);
    fast_s = seconds_since(t0);
    if (!paths) {
      std::fprintf(stderr, "enumeration: %s\n", paths.error().c_str());
      return 1;
    }
    listed = paths->size();
    const double reader_cpu = cpu_seconds(RUSAGE_SELF) - self_cpu;
    session = torvel::Err(std::string("ended"));  // the helper stops and is waited for
    std::printf(
        "processor time (a busy machine stretches the wall time, not this): helper %.3f s, reader %.3f s\n",
        cpu_seconds(RUSAGE_CHILDREN) - children_cpu, reader_cpu);
    torvel::ipc::Paths answer;
    for (const fs::path& p : *paths) answer.paths.push_back(p.string());
    auto t1 = Clock::now();
    const std::string body = torvel::serialize_response(answer);
    const double encode_s = seconds_since(t1);
    t1 = Clock::now();
    const bool decoded = static_cast<bool>(torvel::parse_response(body));
    const double decode_s = seconds_since(t1);
    std::printf("answer: %zu bytes, encoded in %.3f s, decoded in %.3f s (in process)%s\n", body.size(), encode_s,
                decode_s, decoded ? "" : ", NOT DECODED");
  }
  std::printf("cache: %s\n", cold ? "cold (dropped before each side)" : "warm (drop_caches not writable)");
  std::printf("walk of the ntfs-3g mount: %zu files in %.3f s\n", walked, walk_s);
  std::printf("fast index through the helper: %zu files in %.3f s (helper start and MFT pass included)\n", listed,
              fast_s);
  std::printf("the program's own cold load (not counted above): %.3f s; counted, the ratio would be %.1f\n",
              program_s, walk_s / (fast_s + program_s));
  std::printf("fast index / walk speed ratio: %.1f (target: at least 5)\n", walk_s / fast_s);
  return listed == walked ? 0 : 1;
}
