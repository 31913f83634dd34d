// The torvel program's command line and standard streams, as a process: commands piped in before
// the set-up has finished are all answered, standard output holds only the console's JSON lines or
// the loopback shell's address line (the scans' statistics go to standard error), --add-root works
// with --dev-http in either order, and an argument the program does not know starts it all the
// same.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/lifecycle/tests/lifecycle_fixture.h"
#include "app/lifecycle/tests/program_child.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/roots/roots_manifest.h"
#include "library/catalog/root_setting.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using namespace torvel::testing;
using namespace std::chrono_literals;

bool is_answer(const std::string& line) {
  return line.rfind("{\"ok\"", 0) == 0 || line.rfind("{\"error\"", 0) == 0;
}

bool finished_scan_of(const std::string& line, const std::string& root) {
  const nlohmann::json doc = nlohmann::json::parse(line, nullptr, false);
  return doc.is_object() && doc.value("event", "") == "scan-progress" && doc["payload"]["root"] == root &&
         doc["payload"]["finished"] == true;
}

// A library directory and a root folder holding one photo.
struct ProgramLibrary {
  ScratchDir dir;
  fs::path lib = dir.path() / "lib";
  fs::path root = dir.path() / "photos";
  ProgramLibrary() {
    fs::create_directories(lib);
    fs::create_directories(root);
    std::ofstream(root / "a.jpg", std::ios::binary) << "\xFF\xD8\xFF\xD9";
  }
};

TEST(ProgramConsole, CommandsPipedInAtOnceAreAllAnsweredOnceTheSetUpHasRun) {
  ProgramLibrary library;
  const std::vector<std::string> commands{"startup_ready",       "config",  "get_app_options",
                                          "worker_pause_status", "folders", "timeline"};
  for (int run = 0; run < 3; ++run) {
    ProgramChild program(library.lib);
    for (const std::string& command : commands) program.send(nlohmann::json{{"cmd", command}}.dump());
    std::vector<std::string> answers;
    while (answers.size() < commands.size()) {
      std::optional<std::string> answer;
      ASSERT_TRUE(program.wait_line([&](const std::string& l) { return is_answer(l) && (answer = l); }))
          << ::testing::PrintToString(program.lines());
      answers.push_back(*answer);
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
      EXPECT_EQ(answers[i].rfind("{\"ok\"", 0), 0u) << commands[i] << ": " << answers[i];
    }
    program.close_input();
    EXPECT_EQ(program.wait_exit(), 0);
  }
}

// The end of the input closes the program. A shutdown that then fails (here for an old write error
// of the thumbnail cache, which another program held past the busy time-out) would wait for a
// close that no one is left to give: the program ends with status 1, naming the failure.
TEST(ProgramConsole, TheEndOfInputAfterAFailedShutdownEndsTheProgramWithTheFailure) {
  ProgramLibrary library;
  const Rgb8Image picture{64, 48, std::vector<std::uint8_t>(64 * 48 * 3, 128)};
  const std::vector<std::uint8_t> jpeg = *encode_jpeg(picture, 85);
  std::ofstream(library.root / "b.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  std::ofstream(library_paths(library.lib).roots_json)
      << serialize_roots_manifest({RootSetting{library.root.string(), RootPolicy::Always}});
  {
    // A first run catalogues the photo and makes its thumbnail.
    ProgramChild program(library.lib);
    ASSERT_TRUE(program.wait_line([](const std::string& l) {
      return l.rfind("{\"event\":\"thumbs-ready\"", 0) == 0;
    })) << ::testing::PrintToString(program.lines());
    program.close_input();
    while (program.next_line()) {
    }
    ASSERT_EQ(program.wait_exit(), 0);
  }
  // The thumbnail is gone and another program holds the cache, so that the next run's thumbnail
  // cannot be stored.
  auto other = open_thumbs_db(library_paths(library.lib).thumbs_db);
  ASSERT_TRUE(other) << other.error().text();
  ASSERT_TRUE(other->execute_batch("DELETE FROM thumb; BEGIN IMMEDIATE; DELETE FROM thumb WHERE media_id = 0"));

  ProgramChild program(library.lib, {"--headless"}, true);
  ASSERT_TRUE(program.wait_error_line(
      [](const std::string& l) { return l.rfind("[thumbs] cache write failed: ", 0) == 0; }, 120s));
  program.close_input();
  const std::string failed = translate_message("ja", "app.shutdown_failed");
  ASSERT_TRUE(program.wait_error_line(
      [&](const std::string& l) {
        return l == "torvel: the input has ended and the shutdown failed, so the program exits: " + failed;
      },
      120s));
  while (program.next_line()) {
  }
  EXPECT_EQ(program.wait_exit(), 1);
  EXPECT_TRUE(other->execute_batch("ROLLBACK"));
}

TEST(ProgramStreams, TheHeadlessConsoleWritesOnlyJsonLinesAndTheScanStatisticsGoToStandardError) {
  ProgramLibrary library;
  std::ofstream(library_paths(library.lib).roots_json)
      << serialize_roots_manifest({RootSetting{library.root.string(), RootPolicy::Always}});
  ProgramChild program(library.lib, {"--headless"}, true);
  ASSERT_TRUE(program.wait_line([&](const std::string& l) { return finished_scan_of(l, library.root.string()); }))
      << ::testing::PrintToString(program.lines());
  EXPECT_TRUE(program.wait_error_line(
      [&](const std::string& l) { return l.rfind("[scan] " + library.root.string() + ": ", 0) == 0; }));
  program.close_input();
  while (program.next_line()) {
  }
  EXPECT_EQ(program.wait_exit(), 0);
  for (const std::string& line : program.lines()) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
}

TEST(ProgramStreams, DevHttpAddsTheRootGivenInEitherOrderAndPrintsOnlyItsAddress) {
  for (const bool root_first : {false, true}) {
    ProgramLibrary library;
    std::vector<std::string> args{"--dev-http=127.0.0.1:0"};
    const std::vector<std::string> add_root{"--add-root", library.root.string()};
    args.insert(root_first ? args.begin() : args.end(), add_root.begin(), add_root.end());
    ProgramChild program(library.lib, args, true);
    const auto address = program.next_line();
    ASSERT_TRUE(address) << root_first;
    EXPECT_EQ(address->rfind("http://127.0.0.1:", 0), 0u) << *address;
    // The root was added and scanned: its statistics come on standard error, and nothing more on
    // standard output.
    EXPECT_TRUE(program.wait_error_line([&](const std::string& l) {
      return l.rfind("[scan] " + library.root.string() + ": ", 0) == 0;
    })) << root_first;
    EXPECT_EQ(load_roots(library_paths(library.lib)).value(),
              (std::vector<RootSetting>{{library.root.string(), RootPolicy::Always}}));
    EXPECT_EQ(program.next_line(std::chrono::milliseconds(200)), std::nullopt);
    program.kill_now();
  }
}

TEST(ProgramCommandLine, AnUnknownArgumentIsNamedAndTheApplicationStarts) {
  ProgramLibrary library;
  ProgramChild program(library.lib, {"--headless", "--no-such-switch"}, true);
  EXPECT_TRUE(program.wait_error_line([](const std::string& l) {
    return l.find("unknown argument ignored: --no-such-switch") != std::string::npos;
  }));
  program.send(R"({"cmd":"config"})");
  std::optional<std::string> answer;
  ASSERT_TRUE(program.wait_line([&](const std::string& l) { return is_answer(l) && (answer = l); }));
  EXPECT_EQ(answer->rfind("{\"ok\"", 0), 0u) << *answer;
  program.close_input();
  EXPECT_EQ(program.wait_exit(), 0);
}

}  // namespace
}  // namespace torvel
