// The export command and the print scheme on a headless shell: the command's argument errors, its
// events and answer for [known, unknown, known]; the scheme's request as the callback reads it
// (options, the l8 override, a poisoned options lock) and a 422 answered through the shell.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/command_dispatch.h"
#include "app/commands/tests/test_app.h"
#include "app/export/export_command.h"
#include "app/export/print_scheme.h"
#include "app/options/options_service.h"
#include "app/startup/startup.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"
#include "library/options/app_options.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own folder with two real JPEG files and a library database that describes
// them, plus an application started on that library. The tests then go through the shell or call
// the request builder directly.
class ExportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(set_locale("en"));
    // The process id and the test's name keep runs side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("torvel-export-command-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "photos");
    fs::create_directories(dir_ / "lib");
    // A plain grey picture: 32 × 24 pixels of 3 bytes each, 2304 bytes in all, encoded once and
    // written under both names.
    const Rgb8Image image{32, 24, std::vector<std::uint8_t>(32 * 24 * 3, 120)};
    const auto photo = *encode_jpeg(image, 90);
    for (const char* name : {"a.jpg", "b.jpg"}) {
      std::ofstream(dir_ / "photos" / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
    }
    // The rows are written before the application starts on the same library folder, so it finds
    // them there from the beginning.
    auto lib = open_library_db(library_paths(dir_ / "lib").library_db);
    ASSERT_TRUE(lib) << lib.error().text();
    // Ids 1 and 2 are the photos on disk. Id 3 is a video row whose file is never created, which
    // is enough for a request that is refused because of its kind.
    ASSERT_TRUE(lib->execute_batch("INSERT INTO folder (id, path, name, sort_key) VALUES (1, '" +
                                   (dir_ / "photos").string() +
                                   "', 'photos', 'a');"
                                   "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height)"
                                   " VALUES (1, 1, 'a.jpg', 0, 1, 1, 32, 24), (2, 1, 'b.jpg', 0, 1, 1, 32, 24),"
                                   " (3, 1, 'c.mp4', 1, 1, 1, 640, 360);"));
    state_ = start_test_app(shell_, dir_ / "lib");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string call(const json& args) {
    const CommandAnswer a = shell_.invoke_and_wait("export", args);
    return (a.kind == CommandAnswer::Kind::Failure ? "error: " : "ok: ") + a.text;
  }

  fs::path dir_;
  // Declared before state_, so the test's reference to the state is released before the shell is
  // destroyed.
  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
};

// Starts from arguments that are valid and spoils one key at a time, so that each error can only
// come from the key it names.
TEST_F(ExportCommand, ArgumentErrors) {
  const std::string bad = "error: invalid args ";
  const json good = {{"ids", {1}}, {"dir", (dir_ / "out").string()}, {"max", 0}, {"quality", 90}};
  // Each case is the key, the start of the expected reason and the value to send; null means the
  // key is left out. An empty reason checks only the part that names the key. The two large
  // numbers are one past their types' limits: 4294967296 for unsigned 32-bit, 2147483648 for
  // signed 32-bit.
  const std::vector<std::pair<std::string, std::pair<std::string, json>>> cases = {
      {"ids", {"command export missing required key ids", nullptr}},
      {"ids", {"", json::array({1, 2.5})}},
      {"dir", {"", 5}},
      {"dir", {"the folder path must be absolute: relout", "relout"}},
      {"dir", {"the folder path must be absolute: ", ""}},
      {"max", {"", -1}},
      {"max", {"", 4294967296}},
      {"quality", {"", 2147483648}},
      {"quality", {"command export missing required key quality", nullptr}},
  };
  for (const auto& [key, reason_and_value] : cases) {
    json args = good;
    if (reason_and_value.second.is_null()) {
      args.erase(key);
    } else {
      args[key] = reason_and_value.second;
    }
    const std::string answer = call(args);
    SCOPED_TRACE(answer);
    // rfind from position 0 can match only at the start, so this is a prefix test and the rest of
    // the message is left open.
    EXPECT_EQ(answer.rfind(bad + "`" + key + "` for command `export`: " + reason_and_value.first, 0), 0u);
  }
  // Neither the valid folder nor the relative one may appear: a refused call must stop before
  // anything is written.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  EXPECT_FALSE(fs::exists("relout"));
}

// Id 7 has no row. It must cost only its own item: both photos are still exported, and the answer
// counts 2 and names the one failure. The quality of 150 fits the argument's type, so it passes
// the conversion.
TEST_F(ExportCommand, KnownUnknownKnownSendsItsEventsAndAnswersTheArray) {
  const std::string answer =
      call({{"ids", {1, 7, 2}}, {"dir", (dir_ / "out").string()}, {"max", 0}, {"quality", 150}});
  EXPECT_EQ(answer, "ok: [2,[\"ID 7: Not found in the library.\"]]");
  std::vector<std::string> payloads;
  for (const RecordedEvent& e : shell_.events()) {
    if (e.name == "export-progress") payloads.push_back(e.payload);
  }
  // The failure is already counted in the first event, although 7 stands second in the request, so
  // the events do not follow the order of the ids.
  EXPECT_EQ(payloads,
            (std::vector<std::string>{R"({"done":1,"total":3,"failed":1})", R"({"done":2,"total":3,"failed":1})",
                                      R"({"done":3,"total":3,"failed":1})"}));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "a.jpg"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "b.jpg"));
}

TEST_F(ExportCommand, PrintRequestsReadTheOptionsAndTheAddress) {
  // The id is read behind two slashes, and the target is accepted with a leading plus sign.
  SchemeRequest request{"GET", "//42", "target=+300&preview=1", {}};
  PrintRequest plain = print_request_for(request, dir_ / "lib", state_.get());
  EXPECT_EQ(plain.id, 42);
  EXPECT_EQ(plain.target, 300u);
  EXPECT_TRUE(plain.preview);
  EXPECT_FALSE(plain.lanczos8);
  EXPECT_FALSE(plain.high_quality_preview);
  EXPECT_EQ(plain.library_dir, dir_ / "lib");
  {
    // The block releases the lock before print_request_for takes it itself.
    auto options = state_->options->current.lock();
    ASSERT_TRUE(options);
    (*options)->printing.lanczos8 = true;
    (*options)->printing.high_quality_preview = true;
  }
  PrintRequest from_options = print_request_for(request, dir_ / "lib", state_.get());
  EXPECT_TRUE(from_options.lanczos8);
  EXPECT_TRUE(from_options.high_quality_preview);
  // Both options are still on here, so only the query can turn lanczos8 off.
  request.query = "l8=0";
  EXPECT_FALSE(print_request_for(request, dir_ / "lib", state_.get()).lanczos8);
  // The exception unwinds while the lock is held, which poisons it. The stored flags remain true,
  // so the false values expected below show that they were not read.
  try {
    auto held = state_->options->current.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  request.query = "";
  PrintRequest poisoned = print_request_for(request, dir_ / "lib", state_.get());
  EXPECT_FALSE(poisoned.lanczos8);
  EXPECT_FALSE(poisoned.high_quality_preview);
}

TEST_F(ExportCommand, PrintSchemeAnswersThroughTheShell) {
  register_print_scheme(shell_, dir_ / "lib");
  // Waits on the future because the answer comes from a task, possibly after request_scheme has
  // returned.
  auto fetch = [this](const std::string& path) {
    std::promise<SchemeResponse> done;
    shell_.request_scheme("print", SchemeRequest{"GET", path, "target=16", {}},
                          [&done](SchemeResponse r) { done.set_value(std::move(r)); });
    return done.get_future().get();
  };
  const SchemeResponse video = fetch("/3");
  EXPECT_EQ(video.status, 422);
  EXPECT_EQ(std::string(video.body.begin(), video.body.end()), "Videos cannot be printed.");
  const SchemeResponse photo = fetch("/1");
  EXPECT_EQ(photo.status, 200);
  ASSERT_GT(photo.body.size(), 2u);
  // FF D8 are the two bytes that open every JPEG stream.
  EXPECT_EQ(photo.body[0], 0xFF);
  EXPECT_EQ(photo.body[1], 0xD8);
}

}  // namespace
}  // namespace torvel
