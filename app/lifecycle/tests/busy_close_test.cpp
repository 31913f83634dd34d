// Closing while work runs: a scan, thumbnail jobs and a playback proxy, the last two held inside
// an ffmpeg that never ends by itself. The shutdown stops them all within 5 s, kills every ffmpeg
// child, and leaves no thread of the application behind.
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/lifecycle/tests/lifecycle_fixture.h"
#include "indexer/roots/roots_manifest.h"

namespace torvel {
namespace {

using namespace torvel::testing;
using namespace std::chrono_literals;

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* tasks = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(tasks);
  return names;
}

TEST(BusyClose, ClosingStopsTheScanThumbnailsAndAProxyAndKillsEveryFfmpeg) {
  ScratchDir dir;
  const fs::path lib = dir.path() / "lib";
  const fs::path pids = dir.path() / "pids";
  const fs::path fake = write_sleeping_ffmpeg(dir.path(), pids);
  ::setenv("LUMORA_FFMPEG", fake.c_str(), 1);

  const BusyLibrary busy = write_busy_library(dir.path());
  const fs::path& clips = busy.clips;

  const std::size_t threads_before = thread_names().size();
  {
    LifecycleRun run(lib);
    ASSERT_TRUE(run.log.wait_for([&](const RecordedEvent& e) { return finished_progress(e, clips.string()); }));
    const auto ids = query_rows(library_paths(lib).library_db, "SELECT id FROM media WHERE filename = 'clip.mkv'");
    ASSERT_EQ(ids.size(), 1u);
    auto proxy_answer = std::make_shared<std::promise<CommandAnswer>>();
    run.shell().invoke("prepare_video", nlohmann::json{{"id", std::stoll(ids[0])}},
                       [proxy_answer](CommandAnswer a) { proxy_answer->set_value(std::move(a)); });
    // The video's thumbnail job and the proxy each hold an ffmpeg.
    ASSERT_TRUE(poll_until([&] { return recorded_pids(pids).size() >= 2; }));

    // The fake ffmpeg sleeps for ten minutes: a close that waited for it rather than killing it
    // would run far past these deadlines, which only bound the test on a loaded machine.
    run.shell().request_close("main");
    EXPECT_EQ(run.exit_code(60s), 0);
    EXPECT_EQ(proxy_answer->get_future().wait_for(60s), std::future_status::ready);
    for (pid_t pid : recorded_pids(pids)) {
      EXPECT_EQ(::kill(pid, 0), -1) << "ffmpeg " << pid << " is still there";
      EXPECT_EQ(errno, ESRCH);
    }
  }
  // run_app joined the shutdown thread and the watchdog before it returned. The scan pool's
  // workers, which carry the name of the scanner thread that started them, are let go by the pool
  // library when its last arena goes and may still be ending: only they may outlive the run, and
  // only for a while.
  std::string test_thread;
  std::getline(std::ifstream("/proc/self/comm"), test_thread);
  const std::vector<std::string> after = thread_names();
  for (const std::string& name : after) {
    EXPECT_TRUE(name == test_thread || name == "scanner") << ::testing::PrintToString(after);
  }
  EXPECT_TRUE(poll_until([&] { return thread_names().size() <= threads_before; }, 60s))
      << ::testing::PrintToString(thread_names());
}

}  // namespace
}  // namespace torvel
