// The scheme benchmark, three figures from one run:
// - stored thumbnails: N thumbnails of a scratch thumbs.db served through the thumb scheme's handler
//   (request parsed, blocking task, reader pool, answer) by T concurrent requesters, against T
//   threads each running the bare SELECT of the same blobs on a connection of its own. Beside it,
//   the same handler called from one loop with T requests in flight, as a shell calls it, and the
//   same requests answered at once by an empty task (what the two hand-offs cost without the
//   query). Each figure also gives the processor time per answer;
// - downscaled photos: the media scheme's answer with max=2000 for 24 MP JPEGs on T requesters,
//   against vipsthumbnail --size 2000 of the same files in T processes of one thread each;
// - memory: the peak resident size while a 2 GB file is served to the end by open ranges and once
//   whole, its body pulled in the shell's pieces, against the peak before.
// The shell is left out: the handlers are called as a shell's main loop would call them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring/run_app.h"
#include "app/wiring/scheme_registration.h"
#include "bench/common/photo_bench.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/open.h"
#include "library/db/thumb_blobs.h"
#include "platform/memory/allocator.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

struct Setup {
  fs::path dir;
  LibraryPaths paths;
  unsigned threads = 8;
  std::int64_t thumbs = 10000;
  std::vector<fs::path> photos;
  std::vector<std::int64_t> photo_ids;
  std::int64_t big_id = 0;
  std::uint64_t big_bytes = 0;
};
Setup g_setup;
// The best of a benchmark's runs: answers per second, and that run's processor time per answer
// over all threads of the process (user and system), which a busy machine disturbs far less than
// the rate, since waiting for a processor costs none.
struct Figure {
  double per_s = 0;
  double cpu_us = 0;
};
Figure g_handler, g_loop, g_empty, g_select, g_media;
double g_vips_per_s = 0;
long g_peak_before_kib = 0, g_peak_after_kib = 0;

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// library.db with the photos and the big file, thumbs.db with `thumbs` rows drawn from 64 distinct
// 256 x 171 JPEGs.
void build_library(Setup& s, std::size_t photo_count, std::uint64_t big_mib) {
  fs::create_directories(s.dir / "files");
  s.paths = library_paths(s.dir);
  fs::remove(s.paths.library_db);
  fs::remove(s.paths.thumbs_db);
  auto lib = open_library_db(s.paths.library_db);
  (void)lib->execute_batch("INSERT INTO folder (id, path, name, sort_key) VALUES (1, '" +
                           (s.dir / "files").string() + "', 'files', 'a')");
  s.photos.resize(photo_count);
  for (std::size_t i = 0; i < photo_count; ++i)
    s.photos[i] = s.dir / "files" / ("IMG_" + std::to_string(10000 + i) + ".jpg");
  // Encoded in a child process, so that the peak memory of this process is the benchmark's own.
  if (const pid_t child = fork(); child == 0) {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < s.threads; ++t) {
      workers.emplace_back([&s, t, photo_count] {
        for (std::size_t i = t; i < photo_count; i += s.threads) {
          if (!fs::exists(s.photos[i]))
            write_bytes(s.photos[i],
                        *encode_jpeg(bench::camera_picture(6000, 4000, static_cast<unsigned>(i), 6), 90));
        }
      });
    }
    for (auto& w : workers) w.join();
    _exit(0);
  } else if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
  }
  (void)lib->execute_batch("BEGIN");
  for (std::size_t i = 0; i < photo_count; ++i) {
    auto st = lib->prepare_cached(
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES (?1, 1, ?2, 0, 1, 1, 6000, 4000)");
    (void)st->bind_int64(1, static_cast<std::int64_t>(i + 1));
    (void)st->bind_text(2, s.photos[i].filename().string());
    (void)st->run();
    s.photo_ids.push_back(static_cast<std::int64_t>(i + 1));
  }
  const fs::path big = s.dir / "files" / "big.png";
  s.big_bytes = big_mib * 1024 * 1024;
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(s.big_bytes)) != 0) std::perror("big file");
    if (fd >= 0) ::close(fd);
  }
  s.big_id = static_cast<std::int64_t>(photo_count + 1);
  auto st = lib->prepare_cached(
      "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES (?1, 1, 'big.png', 0, 1, 1, 1, 1)");
  (void)st->bind_int64(1, s.big_id);
  (void)st->run();
  (void)lib->execute_batch("COMMIT");

  auto thumbs = open_thumbs_db(s.paths.thumbs_db);
  std::vector<std::vector<std::uint8_t>> samples;
  for (unsigned i = 0; i < 64; ++i) samples.push_back(*encode_jpeg(bench::camera_picture(256, 171, i, 6), 80));
  (void)thumbs->execute_batch("BEGIN");
  for (std::int64_t id = 1; id <= s.thumbs; ++id) {
    auto ins = thumbs->prepare_cached("INSERT INTO thumb (media_id, rev, data) VALUES (?1, 1, ?2)");
    (void)ins->bind_int64(1, id);
    (void)ins->bind_blob(2, samples[static_cast<std::size_t>(id) % samples.size()]);
    (void)ins->run();
  }
  (void)thumbs->execute_batch("COMMIT");
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `run`, which gives `count` answers, and keeps it in `best` when its rate is the better.
template <class Run>
void measure(Figure& best, std::size_t count, Run run) {
  const double cpu_before = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  run();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_before;
  const double rate = static_cast<double>(count) / wall;
  if (rate > best.per_s) best = Figure{rate, cpu * 1e6 / static_cast<double>(count)};
}

// Runs `one(thread, id)` for every id on `threads` threads, each taking every threads-th id.
template <class One>
void on_threads(unsigned threads, const std::vector<std::int64_t>& ids, One one) {
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t i = t; i < ids.size(); i += threads) one(t, ids[i]);
    });
  }
  for (auto& w : workers) w.join();
}

// Calls `handler` as the shell would and waits for the answer, pulling a streamed body in the
// shell's pieces; the number of body bytes.
std::uint64_t ask(const SchemeHandler& handler, const std::string& path, const std::string& query,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  // A lock and a condition, as a shell's loop is woken (a promise adds a wake-up call of its own
  // to every answer). Shared, so that the task may notify after unlocking: notified under the
  // lock, the woken requester would at once block on the lock and need a second wake-up.
  struct Slot {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<SchemeResponse> answer;
  };
  auto slot = std::make_shared<Slot>();
  handler(SchemeRequest{"GET", path, query, std::move(headers)}, SchemeResponder([slot](SchemeResponse r) {
            {
              std::lock_guard<std::mutex> lock(slot->mutex);
              slot->answer = std::move(r);
            }
            slot->answered.notify_one();
          }));
  SchemeResponse r;
  {
    std::unique_lock<std::mutex> lock(slot->mutex);
    slot->answered.wait(lock, [&] { return slot->answer.has_value(); });
    r = std::move(*slot->answer);
  }
  if (!r.body_source) return r.body.size();
  std::vector<std::uint8_t> piece(kBodyChunkBytes);
  std::uint64_t total = 0;
  while (true) {
    auto got = r.body_source->read(piece.data(), piece.size());
    if (!got || *got == 0) break;
    total += *got;
  }
  return total;
}

// The handler as a shell's event loop calls it: one thread calls it for up to `in_flight`
// requests at a time and takes the answers, which the tasks hand back through a queue as the
// shells post theirs to their main loop.
void as_one_loop(const SchemeHandler& handler, const std::vector<std::int64_t>& ids, unsigned in_flight) {
  // Shared with the responders, which notify after unlocking (see ask()).
  struct Inbox {
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<SchemeResponse> answers;
  };
  auto inbox = std::make_shared<Inbox>();
  std::size_t next = 0, pending = 0, done = 0;
  std::vector<SchemeResponse> taken;
  while (done < ids.size()) {
    for (; pending < in_flight && next < ids.size(); ++next, ++pending) {
      handler(SchemeRequest{"GET", "/" + std::to_string(ids[next]), "v=1", {}},
              SchemeResponder([inbox](SchemeResponse r) {
                {
                  std::lock_guard<std::mutex> lock(inbox->mutex);
                  inbox->answers.push_back(std::move(r));
                }
                inbox->answered.notify_one();
              }));
    }
    {
      std::unique_lock<std::mutex> lock(inbox->mutex);
      inbox->answered.wait(lock, [&] { return !inbox->answers.empty(); });
      taken.swap(inbox->answers);
    }
    for (SchemeResponse& r : taken) benchmark::DoNotOptimize(r.body.size());
    pending -= taken.size();
    done += taken.size();
    taken.clear();
  }
}

std::vector<std::int64_t> thumb_ids() {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 1; id <= g_setup.thumbs; ++id) ids.push_back(id);
  return ids;
}

// Reads every thumbnail once on `conn`. Each read-only connection maps thumbs.db on its own, and
// its first reads of each page fault the page into that mapping; the application's connections
// live as long as it runs, so both sides are measured past those faults.
void warm(Connection& conn, const std::vector<std::int64_t>& ids) {
  for (const std::int64_t id : ids) benchmark::DoNotOptimize(load_thumb_blob(conn, id));
}

// Asks for every id on T requesters, each waiting for its answer before its next request.
void ask_each_on_threads(const SchemeHandler& handler, const std::vector<std::int64_t>& ids) {
  on_threads(g_setup.threads, ids, [&](unsigned, std::int64_t id) {
    benchmark::DoNotOptimize(ask(handler, "/" + std::to_string(id), "v=1"));
  });
}

// Range 0: T requesters; range 1: one loop with T requests in flight.
void BM_ThumbHandler(benchmark::State& state) {
  const bool one_loop = state.range(0) == 1;
  Figure& figure = one_loop ? g_loop : g_handler;
  HeadlessShell shell;
  const auto pool = open_thumb_reader_pool(g_setup.paths.thumbs_db);
  const SchemeHandler handler = thumb_scheme_handler(shell, g_setup.paths, pool);
  const auto ids = thumb_ids();
  for (auto& reader : pool->readers) warm(**reader->lock(), ids);
  for (auto _ : state) {
    measure(figure, ids.size(), [&] {
      if (one_loop) {
        as_one_loop(handler, ids, g_setup.threads);
      } else {
        ask_each_on_threads(handler, ids);
      }
    });
  }
  state.counters["thumbs_per_s"] = figure.per_s;
}

// The frame alone: the same requests and hand-offs as the thumb handler, with a task that answers
// at once, so what the handler adds to the SELECT shows apart from the query.
void BM_EmptyRoundTrip(benchmark::State& state) {
  HeadlessShell shell;
  const SchemeHandler handler = [&shell](SchemeRequest, SchemeResponder responder) {
    answer_on_blocking_pool(shell, std::move(responder), [] { return SchemeResponse(404); });
  };
  const auto ids = thumb_ids();
  for (auto _ : state) measure(g_empty, ids.size(), [&] { ask_each_on_threads(handler, ids); });
  state.counters["round_trips_per_s"] = g_empty.per_s;
}

void BM_BareSelect(benchmark::State& state) {
  std::vector<Connection> conns;
  for (unsigned t = 0; t < g_setup.threads; ++t)
    conns.push_back(std::move(*open_thumbs_db_readonly(g_setup.paths.thumbs_db)));
  const auto ids = thumb_ids();
  for (Connection& conn : conns) warm(conn, ids);
  for (auto _ : state) {
    measure(g_select, ids.size(), [&] {
      on_threads(g_setup.threads, ids, [&](unsigned t, std::int64_t id) {
        auto st = conns[t].prepare_cached("SELECT data FROM thumb WHERE media_id = ?1");
        (void)st->bind_int64(1, id);
        if (auto row = st->step(); row && *row) {
          auto blob = st->column_blob(0);
          benchmark::DoNotOptimize(blob);
        }
      });
    });
  }
  state.counters["thumbs_per_s"] = g_select.per_s;
}

void BM_MediaDownscale(benchmark::State& state) {
  HeadlessShell shell;
  const SchemeHandler handler = media_scheme_handler(shell, g_setup.paths);
  for (auto _ : state) {
    measure(g_media, g_setup.photo_ids.size(), [&] {
      on_threads(g_setup.threads, g_setup.photo_ids, [&](unsigned, std::int64_t id) {
        benchmark::DoNotOptimize(ask(handler, "/" + std::to_string(id), "max=2000"));
      });
    });
  }
  state.counters["photos_per_s"] = g_media.per_s;
}

void BM_Vipsthumbnail(benchmark::State& state) {
  const fs::path out = g_setup.dir / "vips-out";
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    const bench::VipsRun run = bench::run_vipsthumbnail(g_setup.photos, g_setup.threads, "2000", 90, out);
    if (!run.started) {
      state.SkipWithError("vipsthumbnail could not be started (install libvips-tools)");
      return;
    }
    if (!run.succeeded) state.SkipWithError("vipsthumbnail failed");
    g_vips_per_s = static_cast<double>(g_setup.photos.size()) / run.seconds;
  }
  state.counters["photos_per_s"] = g_vips_per_s;
}

void BM_BigFileByRanges(benchmark::State& state) {
  HeadlessShell shell;
  const SchemeHandler handler = media_scheme_handler(shell, g_setup.paths);
  const std::string path = "/" + std::to_string(g_setup.big_id);
  g_peak_before_kib = bench::self_peak_kib();
  for (auto _ : state) {
    std::uint64_t next = 0;
    while (next < g_setup.big_bytes) {
      const std::uint64_t got = ask(handler, path, "", {{"Range", "bytes=" + std::to_string(next) + "-"}});
      if (got == 0) break;
      next += got;
    }
    if (next != g_setup.big_bytes) state.SkipWithError("the ranges did not cover the file");
    if (ask(handler, path, "") != g_setup.big_bytes) state.SkipWithError("the whole answer was short");
  }
  g_peak_after_kib = bench::self_peak_kib();
  state.counters["peak_growth_kib"] = static_cast<double>(g_peak_after_kib - g_peak_before_kib);
}

}  // namespace
}  // namespace torvel

int main(int argc, char** argv) {
  using namespace torvel;
  tune_allocator_for_image_buffers();
  std::size_t photos = 48;
  std::uint64_t big_mib = 2048;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      g_setup.threads = std::max(1u, static_cast<unsigned>(std::strtoul(argv[i] + 10, nullptr, 10)));
    } else if (std::strncmp(argv[i], "--thumbs=", 9) == 0) {
      g_setup.thumbs = std::strtoll(argv[i] + 9, nullptr, 10);
    } else if (std::strncmp(argv[i], "--photos=", 9) == 0) {
      photos = std::strtoul(argv[i] + 9, nullptr, 10);
    } else if (std::strncmp(argv[i], "--big-mib=", 10) == 0) {
      big_mib = std::strtoull(argv[i] + 10, nullptr, 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  const char* keep = std::getenv("TORVEL_BENCH_DIR");
  g_setup.dir = keep != nullptr ? std::filesystem::path(keep)
                                : std::filesystem::temp_directory_path() / "torvel-bench-schemes";
  std::printf("building %lld thumbnails, %zu JPEGs of 6000x4000 and a %llu MiB file in %s ...\n",
              static_cast<long long>(g_setup.thumbs), photos, static_cast<unsigned long long>(big_mib),
              g_setup.dir.c_str());
  build_library(g_setup, photos, big_mib);

  // The memory figure first, before the decoders raise the peak.
  benchmark::RegisterBenchmark("big_file_by_ranges", BM_BigFileByRanges)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("thumb_handler", BM_ThumbHandler)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("empty_round_trip", BM_EmptyRoundTrip)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("bare_select", BM_BareSelect)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("media_max_2000", BM_MediaDownscale)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("vipsthumbnail_2000", BM_Vipsthumbnail)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kSecond);
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nthreads %u, thumbnails %lld, photos %zu, big file %llu MiB\n", g_setup.threads,
              static_cast<long long>(g_setup.thumbs), photos, static_cast<unsigned long long>(big_mib));
  const auto line = [](const char* what, const Figure& f, const char* unit) {
    std::printf("%-28s: %9.0f %s/s, %6.2f us of processor time each\n", what, f.per_s, unit, f.cpu_us);
  };
  line("thumb handler, T requesters", g_handler, "thumbnails");
  line("thumb handler, one loop", g_loop, "thumbnails");
  line("empty round trip", g_empty, "answers");
  line("bare SELECT", g_select, "thumbnails");
  if (g_handler.per_s > 0)
    std::printf("time ratio      : %9.2f (target <= 1.3)\n", g_select.per_s / g_handler.per_s);
  if (g_loop.per_s > 0) std::printf("time ratio, one loop: %5.2f\n", g_select.per_s / g_loop.per_s);
  std::printf("media max=2000  : %9.2f photos/s\n", g_media.per_s);
  std::printf("vipsthumbnail   : %9.2f photos/s\n", g_vips_per_s);
  if (g_vips_per_s > 0) std::printf("speed ratio     : %9.2f (target >= 1.2)\n", g_media.per_s / g_vips_per_s);
  std::printf("peak memory     : %ld MiB before the big file, %ld MiB after serving it (%+ld KiB)\n",
              g_peak_before_kib / 1024, g_peak_after_kib / 1024, g_peak_after_kib - g_peak_before_kib);
  return 0;
}
