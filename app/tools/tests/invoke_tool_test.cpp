// torvel-invoke driven as a child process on a library directory of its own: the answers of the
// option commands, their persistence across runs, the language of errors, bad input lines, and
// the face commands that would need a face worker.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/tools/tests/tool_runner.h"
#include "library/core/json_writer.h"
#include "library/i18n/i18n.h"
#include "library/options/app_options.h"


namespace torvel {
namespace {

namespace fs = std::filesystem;

// Each test hands run_tool a whole script of request lines, lets the child run to the end of its
// input, and then compares the output lines by position. Expected answers are mostly built with
// the program's own serializer and message lookup, so the tests pin which answer comes where and
// in which language, not the wording of translations. What one run leaves for the next passes
// through the fixture's directory, which is private to the test.
std::string error_line(const std::string& text) { return "{\"error\":" + json_string(text) + "}"; }

class InvokeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side apart.
    dir_ = fs::temp_directory_path() / ("torvel-invoke-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers of an earlier process with the same id. The directory is not created again
    // here, so most tests give the tool a path that does not exist yet.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(InvokeTool, OptionsPersistAndErrorsFollowTheLocale) {
  AppOptions english = default_app_options();
  english.locale = "en";
  english.ui.thumbnail_label = "tags";
  const std::string english_json = serialize_app_options(english);
  const std::string french = R"({"cmd":"set_app_options","args":{"options":{"locale":"fr"}}})";

  // Four requests give five lines, because the accepted change also emits people-changed, and that
  // event is printed ahead of its own answer.
  std::vector<std::string> first =
      run_tool(dir_, R"({"cmd":"get_app_options"})"
                     "\n" +
                         french + "\n" + R"({"cmd":"set_app_options","args":{"options":)" + english_json + "}}\n" +
                         french + "\n");
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0], "{\"ok\":{\"options\":" + serialize_app_options(default_app_options()) +
                          ",\"warning\":null,\"setup_explicitly_completed\":false}}");
  // The same request is refused in Japanese while the default options hold, and in English at
  // first[4], once the English record has been accepted.
  EXPECT_EQ(first[1], error_line(translate_message("ja", "options.invalid_locale")));
  EXPECT_EQ(first[2], R"({"event":"people-changed","payload":true})");
  EXPECT_EQ(first[3], "{\"ok\":" + english_json + "}");
  EXPECT_EQ(first[4], error_line(translate_message("en", "options.invalid_locale")));

  // A new run loads the saved record, and with it the language.
  std::vector<std::string> second = run_tool(dir_, R"({"cmd":"get_app_options"})"
                                                   "\n" +
                                                       french + "\n");
  ASSERT_EQ(second.size(), 2u);
  // The two processes share nothing but the directory, so equality here shows that the record
  // reached the disk and that the refused request after it changed nothing.
  EXPECT_EQ(second[0],
            "{\"ok\":{\"options\":" + english_json + ",\"warning\":null,\"setup_explicitly_completed\":false}}");
  EXPECT_EQ(second[1], error_line(translate_message("en", "options.invalid_locale")));
}

TEST_F(InvokeTool, BadLinesGetErrorLinesAndTheToolGoesOn) {
  const std::string get = R"({"cmd":"get_app_options"})";
  // Valid JSON with a known command, so only its length can be the reason for refusal: 16777216
  // x's plus 35 bytes of JSON around them.
  std::string huge = R"({"cmd":"get_app_options","args":")" + std::string(16u * 1024u * 1024u, 'x') + "\"}";
  std::vector<std::string> lines =
      run_tool(dir_, "not json\n" + get + "\n[1,2]\n{\"args\":{}}\n{\"cmd\":7}\n\n" + huge + "\n" +
                         R"({"cmd":"Get_app_options"})"
                         "\n" +
                         get);  // the last line has no newline
  // Nine lines go in and eight answers come out, since the empty line gets none.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], R"({"error":"request is not JSON"})");
  EXPECT_EQ(lines[1].rfind("{\"ok\":{\"options\":", 0), 0u);
  EXPECT_EQ(lines[2], R"({"error":"request has no \"cmd\" text"})");
  EXPECT_EQ(lines[3], R"({"error":"request has no \"cmd\" text"})");
  EXPECT_EQ(lines[4], R"({"error":"request has no \"cmd\" text"})");
  EXPECT_EQ(lines[5], R"({"error":"request line is longer than 16777216 bytes"})");
  // Command names are matched with their case.
  EXPECT_EQ(lines[6], R"({"error":"Command Get_app_options not found"})");
  // The unterminated last line is still answered, and exactly as the first good one was, so the
  // bad lines between them left the options alone.
  EXPECT_EQ(lines[7], lines[1]);
}

TEST_F(InvokeTool, DamagedOptionsWarnInJapaneseAndAreLeftAlone) {
  fs::create_directories(dir_);
  const std::string damaged = "this is not an options database";
  std::ofstream(dir_ / "options.db", std::ios::binary) << damaged;
  std::vector<std::string> lines = run_tool(dir_, R"({"cmd":"get_app_options"})"
                                                  "\n");
  ASSERT_EQ(lines.size(), 1u);
  nlohmann::json reply = nlohmann::json::parse(lines[0]);
  const std::string prefix = translate_message("ja", "options.load_failed", {{"error", ""}});
  // Only the start of the warning is compared, which leaves the detail of the database error free
  // to vary.
  EXPECT_EQ(reply["ok"]["warning"].get<std::string>().rfind(prefix, 0), 0u) << lines[0];
  EXPECT_EQ(reply["ok"]["options"], nlohmann::json::parse(serialize_app_options(default_app_options())));
  std::ifstream in(dir_ / "options.db", std::ios::binary);
  // Reading the options must not repair or replace the damaged file, so its bytes are compared
  // after the child has ended.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

TEST_F(InvokeTool, TheFaceCommandsThatNeedTheFaceWorkerSayTheToolRunsNone) {
  // The same text stands in torvel_invoke.cpp as kNoFaceRecognitionText; change both together.
  const std::string refusal =
      error_line("torvel-invoke does not run face recognition; the application (torvel) does");
  std::vector<std::string> lines = run_tool(dir_, R"({"cmd":"face_status"})"
                                                  "\n"
                                                  R"({"cmd":"start_face_scan"})"
                                                  "\n"
                                                  R"({"cmd":"list_people"})"
                                                  "\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], refusal);
  EXPECT_EQ(lines[1], refusal);
  // list_people needs no worker, so it reaches the real command and finds nobody in a new library.
  EXPECT_EQ(lines[2], R"({"ok":[]})");
}

}  // namespace
}  // namespace torvel
