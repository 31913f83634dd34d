// The fast index against a walk: a 200,000-file NTFS image (200 folders of 1,000 photos), mounted
// read-only through ntfs-3g; the media paths below its root through the helper against a walk of
// the mount that stats every entry, as the scan's walk does. Each side runs on a fresh mount; the
// page cache is dropped before each where /proc/sys/vm/drop_caches can be written (cold), else
// everything runs warm; the output says which.
//
// The fast side runs as the application runs it. Switching the index on starts the helper (the
// program loads, the helper joins the socket and answers the hello); the first scan of a root on
// the volume walks while a warm-up asks the helper for the root, which reads the whole MFT into the
// helper's catalogue; later scans of the volume ask the warmed helper, which checks the change
// journal and answers from its catalogue. What a scan waits for is that last request, so it gives
// the ratio; the page cache is dropped again before it, as before the walk (the catalogue lives in
// the helper's memory, the journal is read from the image). The start and the warm-up are timed and
// printed apart, with the ratio a scan would have if it waited for them too (main's earlier count).
// The processor time of the helper and of the reading side is printed beside each phase, which a
// busy machine does not stretch, and so is the load average.
// Run by hand: build/bench/fast-index/bench_fast_index [WORK_DIR]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/photo_bench.h"
#include "indexer/fast_index/helper_session.h"
#include "indexer/fast_index/ipc_frames.h"
#include "platform/ntfs/tests/ntfs_images.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool drop_caches() {
  ::sync();
  std::ofstream out("/proc/sys/vm/drop_caches");
  out << "3\n";
  return static_cast<bool>(out.flush());
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::size_t walk(const fs::path& root) {
  std::size_t files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
  }
  return files;
}

// The processor time a running process has used so far (user and system), from /proc.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Loads the helper's program from a cold cache: the call lacks its values and ends with exit code
// 2 before anything else happens. The application that later starts the helper is this program.
double load_program() {
  const auto t0 = Clock::now();
  const std::string command = std::string("'") + TORVEL_HELPER_PROGRAM + "' --ntfs-index-helper 2>/dev/null";
  (void)std::system(command.c_str());
  return seconds_since(t0);
}

struct Timed {
  double wall = 0, helper_cpu = 0, reader_cpu = 0;
  std::size_t files = 0;
  std::string load;
  std::vector<fs::path> paths;
};

// One request to the helper, as a scan (or the warm-up) makes it.
bool enumerate(torvel::FastIndexSession& session, const std::string& root, Timed& out) {
  const pid_t helper = session.helper->pid();
  out.load = load_average();
  const double helper0 = process_cpu_seconds(helper), reader0 = torvel::bench::self_processor_seconds();
  const auto t0 = Clock::now();
  auto paths = torvel::enumerate_via_fast_index(session, root);
  out.wall = seconds_since(t0);
  out.helper_cpu = process_cpu_seconds(helper) - helper0;
  out.reader_cpu = torvel::bench::self_processor_seconds() - reader0;
  if (!paths) {
    std::fprintf(stderr, "enumeration: %s\n", paths.error().c_str());
    return false;
  }
  out.files = paths->size();
  out.paths = std::move(*paths);
  return true;
}

void print_request(const char* what, const Timed& t) {
  std::printf("%s: %zu files in %.3f s (processor: helper %.3f s, reader %.3f s; load average %s)\n", what,
              t.files, t.wall, t.helper_cpu, t.reader_cpu, t.load.c_str());
}

// The answer's encoding and decoding alone, on the paths a scan was given.
void time_answer_in_process(const std::vector<fs::path>& paths) {
  torvel::ipc::Paths answer;
  for (const fs::path& p : paths) answer.paths.push_back(p.string());
  auto t1 = Clock::now();
  const std::string body = torvel::serialize_response(answer);
  const double encode_s = seconds_since(t1);
  t1 = Clock::now();
  auto decoded = torvel::parse_response(body);
  const double decode_s = seconds_since(t1);
  // The application hands the scan the paths as path values, as the session's caller receives them.
  t1 = Clock::now();
  std::vector<fs::path> made;
  if (auto* p = decoded ? std::get_if<torvel::ipc::Paths>(&*decoded) : nullptr) {
    made.reserve(p->paths.size());
    for (std::string& s : p->paths) made.emplace_back(std::move(s));
  }
  const double made_s = seconds_since(t1);
  std::printf(
      "the answer: %zu bytes, encoded in %.3f s, decoded in %.3f s, made into path values in %.3f s (in "
      "process)%s\n",
      body.size(), encode_s, decode_s, made_s, made.size() == paths.size() ? "" : ", NOT DECODED");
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
  double walk_s = 0, program_s = 0, start_s = 0, start_cpu = 0;
  std::size_t walked = 0;
  std::string walk_load, start_load;
  Timed warmup, scan, again;
  {
    torvel::testing::NtfsMount mount(image, mnt, true);
    if (!mount.mounted()) {
      std::fprintf(stderr, "ntfs-3g cannot mount here\n");
      return 1;
    }
    cold = drop_caches() && cold;
    walk_load = load_average();
    const auto t0 = Clock::now();
    walked = walk(root);
    walk_s = seconds_since(t0);
  }
  {
    torvel::testing::NtfsMount mount(image, mnt, true);
    cold = drop_caches() && cold;
    start_load = load_average();
    program_s = load_program();
    const auto t0 = Clock::now();
    auto session = torvel::start_fast_index_session({TORVEL_HELPER_PROGRAM, torvel::HelperLaunch::Direct});
    if (!session) {
      std::fprintf(stderr, "helper: %s\n", session.error().c_str());
      return 1;
    }
    start_s = seconds_since(t0);
    start_cpu = process_cpu_seconds(session->helper->pid());
    if (!enumerate(*session, root, warmup)) return 1;
    cold = drop_caches() && cold;
    if (!enumerate(*session, root, scan) || !enumerate(*session, root, again)) return 1;
  }
  time_answer_in_process(scan.paths);
  std::printf("cache: %s\n", cold ? "cold (dropped before each side and before the scan's request)"
                                  : "warm (drop_caches not writable)");
  std::printf("walk of the ntfs-3g mount: %zu files in %.3f s (load average %s)\n", walked, walk_s,
              walk_load.c_str());
  std::printf(
      "switching the index on: the program's cold load %.3f s, then the helper's start and hello %.3f s "
      "(helper processor %.3f s; load average %s)\n",
      program_s, start_s, start_cpu, start_load.c_str());
  print_request("warm-up (the MFT pass into the catalogue, and the answer)", warmup);
  print_request("a scan's request to the warmed helper (journal check, answer)", scan);
  print_request("the same request again, page cache warm (not counted)", again);
  std::printf("counted with the cold load, the start and the warm-up, the ratio would be %.1f\n",
              walk_s / (program_s + start_s + warmup.wall));
  std::printf("fast index / walk speed ratio: %.1f (target: at least 5)\n", walk_s / scan.wall);
  return warmup.files == walked && scan.files == walked && again.files == walked ? 0 : 1;
}
