// The changed-path batcher on the fake clock: a scripted channel hands over the watcher's items at
// fixed times and advances the clock to each wait's deadline, so every flush time is exact and no
// test waits. The folder rules are a table here; one case runs the real sidecar rules on a tree.
#include "indexer/watch/changed_path_batcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "indexer/files/tests/temp_dir.h"
#include "indexer/sidecar/sidecar_store.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

struct Scripted {
  milliseconds at;
  std::optional<WatchItem> item;  // none: the channel closes
};

struct Flush {
  milliseconds at;
  std::vector<std::string> folders;
  bool operator==(const Flush&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Flush& f) {
  os << f.at.count() << "ms [";
  for (const auto& p : f.folders) os << p << " ";
  return os << "]";
}

WatchItem event(std::vector<std::string> paths) { return WatchEvent{WatchEventKind::Created, std::move(paths)}; }
WatchItem error() { return WatchError{WatchErrorKind::QueueOverflow, "", "lost"}; }

// Rules without a file system: "*.jpg" and the sidecar map to their folder, a name without a dot
// is a folder, anything else is dropped; "/own/.lumora-desk.json" is the program's own write.
ChangedPathRules table_rules() {
  return {[](const std::string& p) { return p == "/own/.lumora-desk.json"; },
          [](const std::string& p) -> std::optional<std::string> {
            const fs::path path(p);
            const std::string name = path.filename().string();
            if (path.extension() == ".jpg" || name == ".lumora-desk.json") return path.parent_path().string();
            if (name.find('.') == std::string::npos) return p;
            return std::nullopt;
          }};
}

// Runs the loop over `script`; `stop_at` sets the stop flag once the clock reaches it.
std::vector<Flush> run(std::vector<Scripted> script, ChangedPathRules rules = table_rules(),
                       std::optional<milliseconds> stop_at = std::nullopt) {
  FakeClock clock;
  const auto start = clock.now();
  std::atomic<bool> stop{false};
  std::size_t next = 0;
  const BatcherReceive receive = [&](Clock::Instant deadline) -> Result<WatchItem, RecvError> {
    if (stop_at && deadline - start >= *stop_at) stop = true;
    if (next < script.size() && start + script[next].at <= deadline) {
      const auto& s = script[next++];
      if (start + s.at > clock.now()) clock.advance(start + s.at - clock.now());
      if (!s.item) return Err(RecvError::Disconnected);
      return *s.item;
    }
    clock.advance(deadline - clock.now());
    return Err(RecvError::Timeout);
  };
  std::vector<Flush> flushes;
  const ChangedFoldersSink send = [&](std::vector<std::string> folders) {
    flushes.push_back({std::chrono::duration_cast<milliseconds>(clock.now() - start), std::move(folders)});
  };
  path_batcher_loop(receive, send, stop, clock, rules);
  return flushes;
}

constexpr milliseconds ms(long n) { return milliseconds(n); }

TEST(ChangedPathBatcher, FlushesOnceAfterTheQuietPeriod) {
  struct Case {
    const char* name;
    std::vector<Scripted> script;
    std::vector<Flush> expected;
  };
  std::vector<Scripted> every_500ms;
  for (int i = 0; i <= 20; ++i) every_500ms.push_back({ms(500 * i), event({"/r/" + std::to_string(i) + ".jpg"})});
  every_500ms.push_back({ms(20000), std::nullopt});

  const Case cases[] = {
      {"one event at 0: flushed at the first deadline from 1 s",
       {{ms(0), event({"/r/a.jpg"})}, {ms(5000), std::nullopt}},
       {{ms(1000), {"/r"}}}},
      {"an event between deadlines: flushed at the first deadline 1 s after it",
       {{ms(50), event({"/r/a.jpg"})}, {ms(5000), std::nullopt}},
       {{ms(1050), {"/r"}}}},
      {"events every 500 ms for 10 s: one flush 1 s after the last", every_500ms, {{ms(11000), {"/r"}}}},
      {"two files of one folder: the folder once",
       {{ms(0), event({"/r/a.jpg", "/r/b.jpg"})}, {ms(300), event({"/r/a.jpg"})}, {ms(5000), std::nullopt}},
       {{ms(1300), {"/r"}}}},
      {"a folder below another listed folder is dropped",
       {{ms(0), event({"/r/A/x.jpg", "/r/A/B/y.jpg", "/r/A-B/z.jpg"})}, {ms(5000), std::nullopt}},
       {{ms(1000), {"/r/A", "/r/A-B"}}}},
      {"a new folder and its photos: the folder once",
       {{ms(0), event({"/r/N"})}, {ms(10), event({"/r/N/1.jpg", "/r/N/2.jpg"})}, {ms(5000), std::nullopt}},
       {{ms(1010), {"/r/N"}}}},
      {"only the program's own sidecar write: an empty list is still sent",
       {{ms(0), event({"/own/.lumora-desk.json"})}, {ms(5000), std::nullopt}},
       {{ms(1000), {}}}},
      {"a sidecar replaced by another program: its folder",
       {{ms(0), event({"/other/.lumora-desk.json"})}, {ms(5000), std::nullopt}},
       {{ms(1000), {"/other"}}}},
      {"a path of no interest (a text file): dropped, the list sent empty",
       {{ms(0), event({"/r/notes.txt"})}, {ms(5000), std::nullopt}},
       {{ms(1000), {}}}},
      {"an event without paths: an empty list 1 s later",
       {{ms(0), event({})}, {ms(5000), std::nullopt}},
       {{ms(1000), {}}}},
      {"only watcher errors: no request", {{ms(0), error()}, {ms(200), error()}, {ms(5000), std::nullopt}}, {}},
      {"an error does not postpone the flush",
       {{ms(0), event({"/r/a.jpg"})}, {ms(950), error()}, {ms(5000), std::nullopt}},
       {{ms(1050), {"/r"}}}},
      {"two quiet periods: two requests, the second with only the new paths",
       {{ms(0), event({"/r/a.jpg"})}, {ms(2000), event({"/s/b.jpg"})}, {ms(5000), std::nullopt}},
       {{ms(1000), {"/r"}}, {ms(3000), {"/s"}}}},
      {"the channel closes while paths are pending: nothing is sent",
       {{ms(0), event({"/r/a.jpg"})}, {ms(500), std::nullopt}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.script), c.expected);
  }
}

TEST(ChangedPathBatcher, StopDropsPendingPaths) {
  EXPECT_TRUE(run({{ms(0), event({"/r/a.jpg"})}, {ms(9000), std::nullopt}}, table_rules(), ms(500)).empty());
}

// The real rules on a tree: the program's own sidecar write is dropped and the same sidecar
// replaced by another program is not; a new folder with photos is listed once, a deleted photo
// lists its folder, a deleted text file nothing.
TEST(ChangedPathBatcher, SidecarRulesOnARealTree) {
  const testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  fs::create_directories(base / "own");
  fs::create_directories(base / "new" / "sub");
  std::ofstream(base / "own" / ".lumora-desk.json") << "{}";
  std::ofstream(base / "new" / "sub" / "p.jpg") << "x";
  register_sidecar_write((base / "own" / ".lumora-desk.json").string());

  const std::string own = (base / "own" / ".lumora-desk.json").string();
  EXPECT_EQ(folders_to_rescan(PathSet{own}, sidecar_path_rules()), std::vector<std::string>{});
  std::ofstream(own, std::ios::trunc) << "{\"replaced\": true}";  // another program's write
  EXPECT_EQ(folders_to_rescan(PathSet{own}, sidecar_path_rules()),
            std::vector<std::string>{(base / "own").string()});
  const PathSet changed{own, (base / "new").string(), (base / "new" / "sub" / "p.jpg").string(),
                        (base / "own" / "gone" / "deleted.jpg").string(), (base / "own" / "deleted.txt").string()};
  EXPECT_EQ(folders_to_rescan(changed, sidecar_path_rules()),
            (std::vector<std::string>{(base / "new").string(), (base / "own").string()}));
}

}  // namespace
}  // namespace torvel
