// The folder manager through the dispatcher on a running application: a root added by command is
// scanned on the worker with its events in order, the roots outlive a restart, a one-time scan
// left in the journal resumes at the next start and runs once (and is kept when the start fails),
// bad input is refused, and a worker that failed is named at its stop.
#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "app/commands/command_args.h"
#include "app/folder_manager/folder_commands.h"
#include "app/library_worker/tests/worker_fixture.h"
#include "indexer/roots/once_scan_journal.h"
#include "indexer/roots/roots_manifest.h"
#include "library/db/open.h"

namespace torvel {
namespace {

using testing::AppRun;
using testing::finished_progress;
using testing::TempLibrary;
namespace fs = std::filesystem;

// Reads the raw bytes, so that the tests can compare whole files exactly, including files that are
// not valid JSON. A file that cannot be opened gives an empty string, which then fails the
// comparison with the expected content.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reduces the recorded events to their names in recorded order, for counting one name and for
// printing the whole sequence when an order check fails.
std::vector<std::string> names(const std::vector<RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

// Reads the roots straight from the database, past `load_roots`, which would merge them with the
// manifest file. The rows come by id and not by path, so a comparison with an expected list also
// checks the order in which the table holds them.
std::vector<RootSetting> table_rows(const LibraryPaths& paths) {
  auto db = open_library_db(paths.library_db);
  std::vector<RootSetting> out;
  auto q = db->prepare("SELECT path, policy FROM root ORDER BY id");
  while (*q->step()) out.push_back({*q->column_text(0), root_policy_from_column(*q->column_int64(1))});
  return out;
}

using FolderManager = TempLibrary;

TEST_F(FolderManager, AddedFolderIsScannedOnTheWorkerWithEventsInOrder) {
  AppRun app(lib());
  ASSERT_TRUE(app.start());
  // The events of the start must be in the log before it is cleared. One that arrived later would
  // land among those of the added folder and could take the first place, where the start of the
  // scan's progress is expected.
  ASSERT_TRUE(app.log.wait_for([](const RecordedEvent& e) { return e.name == "library-changed"; }));
  app.log.clear();

  const std::string root = photos().string();
  EXPECT_EQ(app.invoke("add_folder", {{"path", root}}).text, "null");
  // The request ends with the pause status published after the finishing progress.
  ASSERT_TRUE(app.log.wait_until([&](const std::vector<RecordedEvent>& events) {
    auto finish =
        std::find_if(events.begin(), events.end(), [&](const auto& e) { return finished_progress(e, root); });
    // The search for the pause status begins at the finishing progress and not at the first event,
    // since a status published earlier in the scan would otherwise end the wait too soon.
    return finish != events.end() &&
           std::any_of(finish, events.end(), [](const auto& e) { return e.name == "worker-pause-status"; });
  }));
  const auto events = app.log.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "scan-progress");
  // Compared as text, so the order of the fields and the absence of spaces are part of what is
  // checked. The scan announces itself with both counts at 0, before it knows how many files there
  // are.
  EXPECT_EQ(events.front().payload,
            R"({"root":")" + root + R"(","done":0,"total":0,"finished":false,"error":null})");
  // fast-index-changed, then the final added-file notice, then the finishing progress, then the
  // pause status; batch reports come before all of them.
  auto at = [&](const std::string& name, bool last = false) {
    // Stays -1 when the name does not occur. With the names scan-progress, fast-index-changed,
    // scan-progress, asking for scan-progress gives 0, and with `last` set it gives 2.
    std::ptrdiff_t found = -1;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].name == name && (last || found < 0)) found = static_cast<std::ptrdiff_t>(i);
    }
    return found;
  };
  const auto fast = at("fast-index-changed");
  const auto added = at("scan-file-added", true);
  const auto finish = at("scan-progress", true);
  // This one lower bound covers the whole chain: once `fast` is at least 0, the strict comparisons
  // below force the other three indexes above it, so a missing event with its -1 fails there as
  // well. It also guards the index into `events` that follows.
  ASSERT_GE(fast, 0) << ::testing::PrintToString(names(events));
  EXPECT_LT(fast, added);
  EXPECT_LT(added, finish);
  EXPECT_LT(finish, at("worker-pause-status", true));
  EXPECT_EQ(events[static_cast<std::size_t>(fast)].payload,
            R"({"available":true,"enabled":false,"enabling":false,"message":null})");
  // Parsed instead of compared as text, because just these four fields matter here; other fields
  // of the notice may change without breaking the test.
  const auto file_added = nlohmann::json::parse(events[static_cast<std::size_t>(added)].payload);
  EXPECT_EQ(file_added["filename"], "a.jpg");
  EXPECT_EQ(file_added["added_count"], 1);
  EXPECT_EQ(file_added["finished"], true);
  EXPECT_EQ(file_added["failed"], false);
  EXPECT_EQ(events[static_cast<std::size_t>(finish)].payload,
            R"({"root":")" + root + R"(","done":1,"total":1,"finished":true,"error":null})");
  const auto all = names(events);
  EXPECT_EQ(std::count(all.begin(), all.end(), "scan-failure"), 0);
}

TEST_F(FolderManager, RootsSurviveARestartAndAlwaysRootsAreScannedAtStart) {
  const std::string root = photos().string();
  {
    AppRun app(lib());
    ASSERT_TRUE(app.start());
    // The root is sent with a trailing slash and in first place, yet is expected below without the
    // slash and after the "gone" folder: the command stores a normalised, reordered list.
    // `deferScan` asks for the settings to be stored without scanning now.
    ASSERT_EQ(app.invoke("apply_folder_manager", {{"settings",
                                                   {{{"path", root + "/"}, {"policy", "always"}},
                                                    {{"path", (dir_ / "gone").string()}, {"policy", "once"}}}},
                                                  {"deferScan", true}})
                  .text,
              "null");
  }
  const LibraryPaths paths = library_paths(lib());
  const std::vector<RootSetting> expected{{(dir_ / "gone").string(), RootPolicy::Once},
                                          {root, RootPolicy::Always}};
  // The manifest file and the database table are written separately, so both are held against the
  // same list, order included. They are read after the first application has gone out of scope.
  EXPECT_EQ(parse_roots_manifest(read_text(paths.roots_json)), expected);
  EXPECT_EQ(table_rows(paths), expected);

  AppRun again(lib());
  ASSERT_TRUE(again.start());
  // No command is sent to this second application, so a finished scan of the root can only come
  // from the start itself, which queues the always roots.
  EXPECT_TRUE(again.log.wait_for([&](const RecordedEvent& e) { return finished_progress(e, root); }));
  EXPECT_EQ(load_roots(paths).value(), expected);
}

TEST_F(FolderManager, InterruptedOneTimeScanResumesAtNextStartAndRunsOnce) {
  const std::string root = photos().string();
  const LibraryPaths paths = library_paths(lib());
  // Two of the three journal entries written below are once roots here. The third, "/not-a-root",
  // is left out of this list on purpose, so that the start finds a journal entry without a
  // matching root.
  ASSERT_TRUE(save_roots(paths, {{root, RootPolicy::Once}, {(dir_ / "missing").string(), RootPolicy::Once}}));
  // A kill after the request was journalled: the entry is still there, along with one of a folder
  // that is gone (kept, not queued) and one of a root that is no longer a once root (dropped).
  const fs::path journal = once_scan_journal_path(lib());
  ASSERT_TRUE(write_once_scan_journal(journal, {root, (dir_ / "missing").string(), "/not-a-root"}));
  {
    AppRun app(lib());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.log.wait_for([](const RecordedEvent& e) { return e.name == "library-changed"; }));
    const auto events = app.log.events();
    // No separate wait for the scan is needed: the resumed scan is handled before the request
    // behind library-changed, so its finishing progress is already in the log. The count must be
    // exactly 1, as a root queued twice would finish twice.
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(), [&](const auto& e) { return finished_progress(e, root); }), 1);
  }
  // The finished root has left the journal and so has the unknown one. The missing folder stays,
  // so its one-time scan is still owed if the folder comes back.
  EXPECT_EQ(read_text(journal), R"({"version":1,"roots":[")" + (dir_ / "missing").string() + R"("]})");
  {
    AppRun app(lib());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.log.wait_for([](const RecordedEvent& e) { return e.name == "library-changed"; }));
    // The second start has nothing left to resume: the scanned root is out of the journal and the
    // missing folder is not queued. Waiting for library-changed first matters, since a resumed
    // scan would have been reported before it.
    for (const auto& e : app.log.events()) EXPECT_NE(e.name, "scan-progress");
  }
}

TEST_F(FolderManager, BadJournalStopsTheStartAndIsLeftAsItIs) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"version":2,"roots":[]})", kJournalVersionText},
      {R"({"version":1,"roots":[],"version":1})", "duplicate field `version`"},
      {R"({"version":1,"roots":["/a")", nullptr},
  };
  // Each round overwrites the same journal, so the cases do not affect one another. A null text
  // marks the cut-off JSON, where the refusal is checked but not the parser's wording.
  for (const auto& [bytes, text] : cases) {
    const fs::path journal = once_scan_journal_path(lib());
    { std::ofstream(journal, std::ios::binary | std::ios::trunc) << bytes; }
    AppRun app(lib());
    auto started = app.start();
    ASSERT_FALSE(started) << bytes;
    if (text != nullptr) {
      EXPECT_EQ(started.error(), text);
    }
    // A refused start must not rewrite or empty the journal, or the pending scans it may still
    // describe would be lost.
    EXPECT_EQ(read_text(journal), bytes);
  }
}

TEST_F(FolderManager, RootsThatCannotBeLoadedStopTheStartAndKeepThePendingOneTimeScans) {
  const std::string root = photos().string();
  const LibraryPaths paths = library_paths(lib());
  ASSERT_TRUE(save_roots(paths, {{root, RootPolicy::Once}}));
  const fs::path journal = once_scan_journal_path(lib());
  ASSERT_TRUE(write_once_scan_journal(journal, {root}));
  const std::string bytes = read_text(journal);
  {
    auto db = open_library_db(paths.library_db);
    // The x'..' literal stores the path as a blob instead of text, which makes the loading of the
    // roots fail. It goes in by plain SQL after `save_roots`, so the manifest and the journal are
    // sound and the row is the one cause of the failure.
    ASSERT_TRUE(db->execute_batch("INSERT INTO root(path, policy) VALUES (x'2f78', 1)"));
  }
  const auto loaded = load_roots(paths);
  ASSERT_FALSE(loaded);

  AppRun app(lib());
  auto started = app.start();
  ASSERT_FALSE(started);
  // The start passes on the loader's own text. Without the list of roots it cannot tell which
  // journal entries are still once roots, so it must leave the journal alone rather than drop them
  // as unknown.
  EXPECT_EQ(started.error(), loaded.error());
  EXPECT_EQ(read_text(journal), bytes);
  for (const auto& e : app.log.events()) EXPECT_NE(e.name, "scan-progress");
}

TEST_F(FolderManager, EveryFolderCommandRefusesAPathWithANulOrARelativePathBeforeAnythingIsStored) {
  AppRun app(lib());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.log.wait_for([](const RecordedEvent& e) { return e.name == "library-changed"; }));
  // The length of 5 is needed: built from the bare literal, the string would end at the leading
  // NUL and add nothing, and the path would be a valid one.
  const std::string nul = photos().string() + std::string("\0/sub", 5);
  const std::string nul_reason = "a folder path cannot contain a NUL character";
  const struct {
    const char* command;
    const char* key;
    nlohmann::json args;
    std::string reason;
  } cases[] = {
      {"add_folder", "path", {{"path", nul}}, nul_reason},
      {"apply_folder_manager", "settings", {{"settings", {{{"path", nul}, {"policy", "once"}}}}}, nul_reason},
      {"retry_setup_scans", "paths", {{"paths", {photos().string(), nul}}}, nul_reason},
      {"add_folder", "path", {{"path", "relative/dir"}}, "a folder path must be absolute: relative/dir"},
      {"add_folder", "path", {{"path", ""}}, "a folder path must be absolute: "},
      {"apply_folder_manager",
       "settings",
       {{"settings",
         {{{"path", photos().string()}, {"policy", "always"}}, {{"path", "rel"}, {"policy", "excluded"}}}}},
       "a folder path must be absolute: rel"},
      {"retry_setup_scans",
       "paths",
       {{"paths", {photos().string(), "./here"}}},
       "a folder path must be absolute: ./here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const CommandAnswer answer = app.invoke(c.command, c.args);
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Failure);
    EXPECT_EQ(answer.text, invalid_args_text(c.command, c.key, c.reason));
  }
  // Some refused lists also held a valid folder. Nothing of them may be stored either: one bad
  // path refuses the whole request.
  EXPECT_TRUE(load_roots(library_paths(lib())).value().empty());
  // A scan queued for a refused path would run before this one.
  EXPECT_EQ(app.invoke("add_folder", {{"path", photos().string()}}).text, "null");
  ASSERT_TRUE(app.log.wait_for([&](const RecordedEvent& e) { return finished_progress(e, photos().string()); }));
  for (const auto& e : app.log.events()) {
    if (e.name == "scan-progress") {
      EXPECT_EQ(nlohmann::json::parse(e.payload)["root"], photos().string());
    }
  }
}

// The real clock, except on the library worker's thread ("scanner"), where reading it throws: the
// worker's body then ends by an exception at its first scan.
class ThrowingOnWorkerClock final : public Clock {
 public:
  // The buffer starts zeroed, so a thread whose name cannot be read counts as not being the worker
  // and gets the real time.
  Instant now() const override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string_view(name) == "scanner") throw std::runtime_error("no time on the worker");
    return system_clock().now();
  }
  WallTime wall_now() const override { return system_clock().wall_now(); }
  void sleep_for(std::chrono::nanoseconds d) override { system_clock().sleep_for(d); }
};

TEST_F(FolderManager, AWorkerThatEndedByAnExceptionIsReportedAsAPanickedThread) {
  // Declared before the application, so it is destroyed after it; the worker's options hold a
  // plain pointer to this clock.
  ThrowingOnWorkerClock clock;
  AppRun app(lib());
  LibraryWorkerOptions options;
  options.clock = &clock;
  ASSERT_TRUE(app.start(std::move(options)));
  EXPECT_EQ(app.invoke("add_folder", {{"path", photos().string()}}).text, "null");
  // The first progress shows that the worker has taken the request and begun the scan. Stopping
  // earlier could end the loop before the clock was read, and the stop would then succeed. An idle
  // worker with no retry due waits without reading the clock.
  ASSERT_TRUE(app.log.wait_for([](const RecordedEvent& e) { return e.name == "scan-progress"; }));
  const auto stopped = stop_library_worker(*app.state);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "scanner thread panicked");
}

TEST_F(FolderManager, ArgumentsOutOfRangeAreRefusedWithTheDispatcherTexts) {
  AppRun app(lib());
  ASSERT_TRUE(app.start());
  const LibraryPaths paths = library_paths(lib());
  ASSERT_TRUE(save_roots(paths, {{photos().string(), RootPolicy::Once}}));
  // Taken after a root is saved, so that a refused command which emptied or rewrote the manifest
  // would show up in the comparison at the end.
  const std::string before = read_text(paths.roots_json);
  struct Case {
    const char* command;
    nlohmann::json args;
    const char* key;
    std::string reason;
  };
  const Case cases[] = {
      {"add_folder", nlohmann::json::object(), "path", missing_key_reason("add_folder", "path")},
      {"add_folder", {{"path", 1}}, "path", mismatch_reason("a string", nlohmann::json(1))},
      {"apply_folder_manager", nlohmann::json::object(), "settings",
       missing_key_reason("apply_folder_manager", "settings")},
      {"apply_folder_manager",
       {{"settings", {{{"path", "/a"}, {"policy", "sometimes"}}}}},
       "settings",
       "unknown variant `sometimes`, expected one of `once`, `always`, `excluded`"},
      {"apply_folder_manager", {{"settings", {{{"path", "/a"}}}}}, "settings", "missing field `policy`"},
      {"apply_folder_manager",
       {{"settings", nlohmann::json::array()}, {"forceScan", "yes"}},
       "forceScan",
       mismatch_reason("a boolean", nlohmann::json("yes"))},
      {"retry_setup_scans", {{"paths", {1}}}, "paths", ""},
      {"set_import_paused", {{"paused", nullptr}}, "paused", ""},
  };
  for (const Case& c : cases) {
    const CommandAnswer answer = app.invoke(c.command, c.args);
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Failure) << c.command << c.args.dump();
    const std::string prefix = "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: ";
    EXPECT_EQ(answer.text.rfind(prefix, 0), 0u) << answer.text;
    // An empty reason means that only the start of the message is checked, up to the name of the
    // command; the other cases must match the full text as well.
    if (!c.reason.empty()) {
      EXPECT_EQ(answer.text, invalid_args_text(c.command, c.key, c.reason));
    }
  }
  EXPECT_EQ(read_text(paths.roots_json), before);
}

TEST_F(FolderManager, ChangedScanRootsScansNewAndChangedRootsOnly) {
  const std::vector<RootSetting> previous{{"/a", RootPolicy::Once},
                                          {"/a/", RootPolicy::Always},
                                          {"/b", RootPolicy::Always},
                                          {"/gone", RootPolicy::Always}};
  const std::vector<RootSetting> current{{"/a", RootPolicy::Always},
                                         {"/b", RootPolicy::Always},
                                         {"/c", RootPolicy::Excluded},
                                         {"/d", RootPolicy::Once}};
  // /a is listed because its earlier Once entry counts, not the Always one spelled /a/. /b is
  // unchanged, /c is new but excluded, /d is new, and /gone is no longer a root, so there is
  // nothing to scan for it.
  EXPECT_EQ(changed_scan_roots(previous, current),
            (std::vector<RootSetting>{{"/a", RootPolicy::Always}, {"/d", RootPolicy::Once}}));
}

TEST_F(FolderManager, PauseTakesANewRevisionOnEveryCallAndIsRefusedDuringShutdown) {
  AppRun app(lib());
  ASSERT_TRUE(app.start());
  const auto first = nlohmann::json::parse(app.invoke("set_import_paused", {{"paused", true}}).text);
  const auto second = nlohmann::json::parse(app.invoke("set_import_paused", {{"paused", true}}).text);
  EXPECT_EQ(first["import"]["phase"], "paused");
  // The second call changes nothing about the pause, yet its answer carries the next revision, so
  // a revision marks a call and not a change of state.
  EXPECT_EQ(second["revision"].get<int>(), first["revision"].get<int>() + 1);
  EXPECT_TRUE(app.state->import_gate->is_paused());
  // Set by hand to imitate the beginning of a shutdown while the worker still runs. The refused
  // resume must leave the gate paused, which is checked below.
  app.state->shutdown->accepting_scan_requests.store(false);
  EXPECT_EQ(app.invoke("set_import_paused", {{"paused", false}}).text, "The app is preparing to close.");
  EXPECT_EQ(app.invoke("add_folder", {{"path", "/x"}}).text, "The app is preparing to close.");
  EXPECT_TRUE(app.state->import_gate->is_paused());
  // The command is refused by now, so the gate is opened directly before the application is torn
  // down.
  app.state->import_gate->open();
}

}  // namespace
}  // namespace torvel

namespace torvel {
namespace {

TEST_F(FolderManager, ThumbnailCacheCommandsAnswerThroughTheWorker) {
  AppRun app(lib());
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(app.log.wait_for([](const RecordedEvent& e) { return e.name == "library-changed"; }));
  app.log.clear();
  // This run has no thumbnail builder: the worker answers the builder's stopped text, after the
  // cache event for the whole cache and with no event for one folder.
  const std::string stopped = translate_message("en", "indexer.thumbnail_builder_stopped");
  // The answer comes from the worker, which emits the cache event before it replies. Once both
  // calls have returned the log is complete, and the events can be counted without another wait.
  EXPECT_EQ(app.invoke("clear_thumbnail_cache", nlohmann::json::object()).text, stopped);
  EXPECT_EQ(app.invoke("refresh_folder_thumbnails", {{"folderId", 1}}).text, stopped);
  const auto events = app.log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "thumbnail-cache-cleared");

  // With the worker stopped, the command must answer at once with the closing text instead of
  // waiting for a reply that nobody would send.
  ASSERT_TRUE(stop_library_worker(*app.state));
  EXPECT_EQ(app.invoke("clear_thumbnail_cache", nlohmann::json::object()).text, "The app is preparing to close.");
}

}  // namespace
}  // namespace torvel
