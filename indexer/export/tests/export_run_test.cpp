// The export run on a small library: events and answer for a mix of known and unknown ids, the
// free output names, the quality clamp, the failures that end the command before any event, a
// source gone before its turn, and videos handed to the video export with their stored edit.
#include "indexer/export/export_run.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <mutex>

#include "indexer/export/tests/export_fixture.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

class ExportRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(set_locale("en")); }

  Result<ExportResult> run(std::vector<std::int64_t> ids, std::uint32_t max = 0, std::int32_t quality = 90) {
    ExportRequest request{lib_.paths().library_db, std::move(ids), out_, max, quality};
    ExportServices services;
    services.progress = [this](const ExportProgress& p) { events_.push_back(p); };  // under the lock
    services.export_video = [this](const fs::path& folder, const VideoExportItem& item,
                                   const VideoExportChoice& choice) -> Result<fs::path> {
      std::lock_guard<std::mutex> lock(videos_mutex_);
      videos_.push_back({folder, item, choice});
      return Err("encoder refused");
    };
    return run_export(request, services);
  }

  std::vector<std::string> written() const {
    std::vector<std::string> names;
    if (!fs::exists(out_)) return names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  struct VideoCall {
    fs::path folder;
    VideoExportItem item;
    VideoExportChoice choice;
  };

  test::ExportLibrary lib_;
  fs::path out_ = lib_.root() / "out" / "deeper";
  std::vector<ExportProgress> events_;
  std::mutex videos_mutex_;
  std::vector<VideoCall> videos_;
};

TEST_F(ExportRun, KnownUnknownKnownGivesOneEventPerItemAndTheMissingTextFirst) {
  lib_.add_photo(1, "a.jpg", test::jpeg_of(test::halves(40, 30)), 40, 30);
  lib_.add_photo(2, "b.jpg", test::jpeg_of(test::halves(40, 30)), 40, 30, 0, "not an edit");
  auto result = run({1, 7, 2});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exported, 2u);
  EXPECT_EQ(result->failures, std::vector<std::string>{"ID 7: Not found in the library."});
  EXPECT_EQ(events_, (std::vector<ExportProgress>{{1, 3, 1}, {2, 3, 1}, {3, 3, 1}}));
  // An unreadable stored edit exports the photo as it is.
  EXPECT_EQ(written(), (std::vector<std::string>{"a.jpg", "b.jpg"}));

  events_.clear();
  auto unknown = run({7, -8});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->exported, 0u);
  EXPECT_EQ(unknown->failures,
            (std::vector<std::string>{"ID 7: Not found in the library.", "ID -8: Not found in the library."}));
  EXPECT_EQ(events_, (std::vector<ExportProgress>{{2, 2, 2}}));
}

TEST_F(ExportRun, EmptyIdsMakeTheFolderAndSendNothing) {
  auto result = run({});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exported, 0u);
  EXPECT_TRUE(result->failures.empty());
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(fs::is_directory(out_));
}

TEST_F(ExportRun, CommandFailuresComeBeforeAnyEventOrFile) {
  lib_.add_photo(1, "a.jpg", test::jpeg_of(test::halves(40, 30)), 40, 30);
  test::write_file(lib_.root() / "plain-file", {1});
  out_ = lib_.root() / "plain-file" / "sub";
  auto blocked = run({1, 7});
  EXPECT_FALSE(blocked);
  EXPECT_TRUE(events_.empty());

  ExportRequest nowhere{lib_.root() / "none" / "library.db", {1}, lib_.root() / "out2", 0, 90};
  auto no_library = run_export(nowhere, ExportServices{});
  EXPECT_FALSE(no_library);
  EXPECT_FALSE(fs::exists(lib_.root() / "out2"));
}

TEST_F(ExportRun, ASourceGoneBeforeItsTurnFailsAloneAndLeavesNoFile) {
  lib_.add_photo(1, "a.jpg", test::jpeg_of(test::halves(40, 30)), 40, 30);
  lib_.add(2, "gone.jpg", 0, 40, 30);
  auto result = run({2, 1});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exported, 1u);
  ASSERT_EQ(result->failures.size(), 1u);
  EXPECT_EQ(result->failures[0].rfind("gone.jpg: ", 0), 0u) << result->failures[0];
  EXPECT_GT(result->failures[0].size(), std::string("gone.jpg: ").size());
  EXPECT_EQ(written(), std::vector<std::string>{"a.jpg"});
}

TEST_F(ExportRun, QualityIsClampedToOneAndAHundred) {
  lib_.add_photo(1, "a.jpg", test::jpeg_of(test::halves(40, 30)), 40, 30);
  // The first luminance entry: 16 scaled to quality 1 is 800, kept at the baseline's 255; at 100
  // every entry is 1.
  const std::pair<std::int32_t, std::uint8_t> cases[] = {{-5, 255}, {0, 255}, {150, 1}, {100, 1}};
  for (const auto& [quality, first] : cases) {
    fs::remove_all(out_);
    ASSERT_TRUE(run({1}, 0, quality));
    const Bytes file = test::read_file(out_ / "a.jpg");
    const auto segments = test::jpeg_segments(file);
    auto dqt = std::find_if(segments.begin(), segments.end(), [](const auto& s) { return s.marker == 0xDB; });
    ASSERT_NE(dqt, segments.end());
    EXPECT_EQ(dqt->payload[1], first) << quality;
  }
}

TEST_F(ExportRun, FreeNames) {
  const Bytes jpeg = test::jpeg_of(test::halves(8, 8));
  struct Case {
    const char* source;
    std::vector<std::string> existing;
    const char* written;
  } cases[] = {
      {".hidden", {}, ".hidden.jpg"},
      {"archive.tar.png", {}, "archive.tar.jpg"},
      {"IMG_0001.PNG", {"IMG_0001.jpg", "IMG_0001-1.jpg"}, "IMG_0001-2.jpg"},
      {"noext", {"noext.jpg"}, "noext-1.jpg"},
      {"a.jpeg", {"a.jpg", "a-2.jpg"}, "a-1.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    fs::remove_all(out_);
    fs::create_directories(out_);
    for (const std::string& name : c.existing) test::write_file(out_ / name, {});
    ASSERT_TRUE(write_export_file(out_, lib_.media_dir() / c.source, jpeg));
    EXPECT_EQ(test::read_file(out_ / c.written), jpeg);
  }

  // Two items of one stem, then a folder with every numbered name taken.
  fs::remove_all(out_);
  lib_.add_photo(1, "a.png", jpeg, 8, 8);
  auto twice = run({1, 1});
  ASSERT_TRUE(twice);
  EXPECT_EQ(written(), (std::vector<std::string>{"a-1.jpg", "a.jpg"}));
  for (int n = 2; n <= 9999; ++n) test::write_file(out_ / ("a-" + std::to_string(n) + ".jpg"), {});
  auto full = run({1});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->failures, std::vector<std::string>{"a.png: no free name"});
}

// Both temporaries: the name appears whole or not at all, a taken name keeps its file, a write cut
// short (the file size limit stands in for a full disk) leaves neither name nor temporary, and a
// process killed in the middle of its write (by that limit's signal) leaves no name behind.
TEST_F(ExportRun, AWriteGivesTheNameOnlyToTheWholeFile) {
  const Bytes jpeg = test::jpeg_of(test::halves(64, 64));
  ASSERT_GT(jpeg.size(), 600u);
  const Bytes kept{'k', 'e', 'e', 'p'};
  for (ExportStaging staging : {ExportStaging::unnamed_first, ExportStaging::named}) {
    SCOPED_TRACE(staging == ExportStaging::named ? "named" : "unnamed");
    fs::remove_all(out_);
    fs::create_directories(out_);
    test::write_file(out_ / "a.jpg", kept);
    ASSERT_TRUE(write_export_file(out_, "a.png", jpeg, staging));
    EXPECT_EQ(written(), (std::vector<std::string>{"a-1.jpg", "a.jpg"}));
    EXPECT_EQ(test::read_file(out_ / "a.jpg"), kept);
    EXPECT_EQ(test::read_file(out_ / "a-1.jpg"), jpeg);

    fs::remove_all(out_);
    fs::create_directories(out_);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cut = before;
    cut.rlim_cur = 500;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    const Status<> failed = write_export_file(out_, "a.png", jpeg, staging);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(failed);
    EXPECT_EQ(written(), std::vector<std::string>{});

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      setrlimit(RLIMIT_FSIZE, &cut);
      (void)write_export_file(out_, "a.png", jpeg, staging);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    // A named temporary outlives its killed writer, hidden; nothing else may be there.
    std::vector<std::string> left = written();
    std::erase_if(left, [](const std::string& name) { return name.rfind(".export-", 0) == 0; });
    EXPECT_EQ(left, std::vector<std::string>{});
    if (staging == ExportStaging::unnamed_first) {
      EXPECT_EQ(written(), std::vector<std::string>{});
    }
  }
}

TEST_F(ExportRun, VideosGoToTheVideoExportWithTheirStoredEdit) {
  lib_.add(3, "clip.mp4", 1, 1920, 1080, 90, R"({"trim":[1.5,4.0],"fill":0.5})");
  lib_.add(4, "raw.mov", 1, 640, 480);
  auto result = run({3, 4}, 720, 150);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->failures.size(), 2u);
  EXPECT_NE(std::find(result->failures.begin(), result->failures.end(), "clip.mp4: encoder refused"),
            result->failures.end());
  ASSERT_EQ(videos_.size(), 2u);
  for (const VideoCall& call : videos_) {
    EXPECT_EQ(call.folder, out_);
    EXPECT_EQ(call.choice.long_edge_limit, 720u);
    EXPECT_EQ(call.choice.quality, 150);  // the video export takes the quality as given
    if (call.item.source.filename() == "clip.mp4") {
      EXPECT_EQ(call.item.edit.trim, (std::array<double, 2>{1.5, 4.0}));
      EXPECT_EQ(call.item.rotation, 90);
      EXPECT_EQ(call.item.width, 1920u);
      EXPECT_EQ(call.item.height, 1080u);
    } else {
      EXPECT_FALSE(call.item.edit.trim.has_value());
    }
  }
}

// An id named several times exports that many files of its own, each under the next free name,
// from one lookup and one render or video export; an unknown id fails once per mention.
TEST_F(ExportRun, RepeatedIdsExportEveryCopyFromOneExportOfTheItem) {
  const Bytes jpeg = test::jpeg_of(test::halves(8, 8));
  lib_.add_photo(1, "a.png", jpeg, 8, 8);
  lib_.add(3, "clip.mp4", 1, 64, 48);
  int video_exports = 0;
  ExportServices services;
  services.progress = [this](const ExportProgress& p) { events_.push_back(p); };
  services.export_video = [&](const fs::path& folder, const VideoExportItem& item,
                              const VideoExportChoice&) -> Result<fs::path> {
    ++video_exports;
    auto out = free_output_path(folder, item.source, "mp4");
    if (!out) return Err(out.error());
    EXPECT_EQ(::write(out->file.get(), "clip", 4), 4);
    return out->path;
  };
  auto result = run_export({lib_.paths().library_db, {1, 3, 1, 7, 1, 3, 7}, out_, 0, 90}, services);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exported, 5u);
  EXPECT_EQ(result->failures,
            (std::vector<std::string>{"ID 7: Not found in the library.", "ID 7: Not found in the library."}));
  EXPECT_EQ(video_exports, 1);
  EXPECT_EQ(written(), (std::vector<std::string>{"a-1.jpg", "a-2.jpg", "a.jpg", "clip-1.mp4", "clip.mp4"}));
  EXPECT_EQ(test::read_file(out_ / "a-2.jpg"), test::read_file(out_ / "a.jpg"));
  EXPECT_EQ(test::read_file(out_ / "clip-1.mp4"), (Bytes{'c', 'l', 'i', 'p'}));
  ASSERT_EQ(events_.size(), 6u);
  EXPECT_EQ(events_.front(), (ExportProgress{2, 7, 2}));
  EXPECT_EQ(events_.back(), (ExportProgress{7, 7, 2}));

  // Copies beyond the last free name fail with its text, each once.
  fs::remove_all(out_);
  fs::create_directories(out_);
  for (int n = 1; n <= 9998; ++n) test::write_file(out_ / ("a-" + std::to_string(n) + ".jpg"), {});
  auto full = run({1, 1, 1, 1});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->exported, 2u);
  EXPECT_EQ(full->failures, (std::vector<std::string>{"a.png: no free name", "a.png: no free name"}));
  EXPECT_TRUE(fs::exists(out_ / "a.jpg"));
  EXPECT_TRUE(fs::exists(out_ / "a-9999.jpg"));
}

}  // namespace
}  // namespace torvel
