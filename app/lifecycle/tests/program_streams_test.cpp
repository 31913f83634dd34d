// The torvel program's command line and standard streams, as a process: commands piped in before
// the set-up has finished are all answered.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/lifecycle/tests/lifecycle_fixture.h"
#include "app/lifecycle/tests/program_child.h"

namespace torvel {
namespace {

using namespace torvel::testing;

bool is_answer(const std::string& line) {
  return line.rfind("{\"ok\"", 0) == 0 || line.rfind("{\"error\"", 0) == 0;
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
  const std::vector<std::string> commands{"startup_ready", "config", "get_app_options", "worker_pause_status",
                                          "folders", "timeline"};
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

}  // namespace
}  // namespace torvel
