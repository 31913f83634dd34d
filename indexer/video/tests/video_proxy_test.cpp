// Proxy names, the encoder fallback and prepare_video, with fake encoders for the chain's order
// and the real ffmpeg for the answers and the proxy itself.
#include "indexer/video/prepare_video.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <regex>
#include <sstream>

#include "indexer/video/tests/library_fixture.h"

namespace torvel {
namespace {

using test::TempDir;

// A name that is not in the list yields the list's size, an index no encoder has, so a comparison
// with a remembered encoder cannot match by accident.
std::size_t encoder_index(std::string_view name) {
  const auto encoders = ffmpeg_encoders();
  for (std::size_t i = 0; i < encoders.size(); ++i) {
    if (encoders[i].name == name) return i;
  }
  return encoders.size();
}

// A fake ffmpeg that logs the "-c:v" of each call and succeeds (writing its last argument) only
// for the encoders in `working`.
FfmpegEnv fake_encoders(const TempDir& dir, const std::string& working) {
  // The loop keeps the previous argument, so the word after -c:v becomes `enc` and the final
  // argument, the output path, stays in `last`. The call is logged before the outcome is decided,
  // so failed attempts are seen too. `working` is a list separated by spaces, and the spaces
  // around both sides make only whole names match; an empty list makes every encoder fail.
  const std::string script =
      "enc=''; prev=''; for a; do [ \"$prev\" = -c:v ] && enc=\"$a\"; prev=\"$a\"; last=\"$a\"; done\n"
      "echo \"$enc\" >> " +
      test::quoted(dir / "calls") +
      "\n"
      "case ' " +
      working +
      " ' in *\" $enc \"*) echo made > \"$last\"; exit 0;; esac\n"
      "echo \"no $enc here\" >&2; exit 1";
  return FfmpegEnv{test::write_script(dir / "ffmpeg", script), {}};
}

std::vector<std::string> calls(const TempDir& dir) {
  std::vector<std::string> out;
  std::istringstream in(test::read_text(dir / "calls"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  // Reading uses up the log, so each call returns just the attempts since the last one. A missing
  // log gives an empty list.
  std::filesystem::remove(dir / "calls");
  return out;
}

TEST(VideoProxy, NameFollowsPathSizeAndTime) {
  TempDir dir;
  const LibraryPaths paths = library_paths(dir / "lib");
  const auto source = dir / "v.mkv";
  test::write_text(source, "video");
  const auto name = video_proxy_path(paths, source);
  EXPECT_EQ(name.parent_path(), dir / "lib" / "proxy");
  EXPECT_TRUE(std::regex_match(name.filename().string(), std::regex("[0-9a-f]{16}\\.mp4")));
  // The path is normalised before it goes into the name, so another spelling of the same file
  // finds the same proxy.
  EXPECT_EQ(video_proxy_path(paths, dir.path().string() + "//./v.mkv"), name);
  EXPECT_EQ(video_proxy_path(library_paths(""), source).parent_path(), std::filesystem::path("./proxy"));

  // The second entry is the modification time. Content and size stay as they were, so the time
  // alone must change the name; otherwise an edited source would go on being served by its old
  // proxy.
  struct timeval times[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(::utimes(source.c_str(), times), 0);
  const auto touched = video_proxy_path(paths, source);
  EXPECT_NE(touched, name);
  std::filesystem::remove(source);
  const auto missing = video_proxy_path(paths, source);
  EXPECT_NE(missing, touched);
  EXPECT_EQ(video_proxy_path(paths, source), missing) << "a missing source is named by its path alone";
}

TEST(VideoProxy, EncoderFallbackRemembersTheOneThatWorked) {
  TempDir dir;
  const LibraryPaths paths = library_paths(dir / "lib");
  const auto source = dir / "v.mkv";
  test::write_text(source, "video");
  VideoEncodeState state;
  const FfmpegEnv env = fake_encoders(dir, "h264_qsv");

  auto proxy = build_video_proxy(paths, source, env, state);
  ASSERT_TRUE(proxy) << proxy.error();
  // A fresh state starts at the first encoder, which fails here, and the second one succeeds. This
  // call also removes the log, which the reuse check below depends on.
  EXPECT_EQ(calls(dir), (std::vector<std::string>{"h264_nvenc", "h264_qsv"}));
  EXPECT_EQ(state.last_good_encoder, encoder_index("h264_qsv"));
  EXPECT_EQ(test::read_text(*proxy), "made\n");
  // Swapping the last three characters turns a name ending in .mp4 into one ending in .tmp.mp4,
  // the temporary name that must be gone once the proxy is finished.
  EXPECT_FALSE(std::filesystem::exists(proxy->string().replace(proxy->string().size() - 3, 3, "tmp.mp4")));

  // Reused as it is: no encode at all.
  ASSERT_EQ(build_video_proxy(paths, source, env, state).value(), *proxy);
  // The log was removed above, so its absence proves that the script was not started again.
  EXPECT_FALSE(std::filesystem::exists(dir / "calls"));

  // The next encode starts at the remembered encoder and wraps round; when all fail, nothing is left.
  const auto other = dir / "w.mkv";
  test::write_text(other, "other");
  // This writes a new script over the old one at the same path, so `env` would now fail as well.
  // Any further test of a working encoder has to come before this line.
  auto failed = build_video_proxy(paths, other, fake_encoders(dir, ""), state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no H.264 encoder worked: " + other.string());
  // Each of the five encoders is tried exactly once, starting at the remembered h264_qsv and
  // ending with h264_nvenc, the one before it in the list.
  EXPECT_EQ(calls(dir), (std::vector<std::string>{"h264_qsv", "h264_amf", "h264_mf", "libx264", "h264_nvenc"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "lib" / "proxy"), {}), 1)
      << "only the first proxy; no temporary file";
}

TEST(PrepareVideo, FormatsTheElapsedTime) {
  using std::chrono::nanoseconds;
  // The largest unit that gives at least 1 is chosen, and zeros at the end of the fraction are
  // dropped: 12250000 ns is 12.25ms and 2000000000 ns is 2s. No digit is rounded away, as
  // 1.000000001s shows, and zero stays in nanoseconds.
  struct Case {
    std::int64_t ns;
    std::string text;
  } cases[] = {{1500000000, "1.5s"},
               {2000000000, "2s"},
               {1000000001, "1.000000001s"},
               {12250000, "12.25ms"},
               {3000, "3\u00b5s"},
               {999, "999ns"},
               {0, "0ns"}};
  for (const Case& c : cases) EXPECT_EQ(format_elapsed(nanoseconds(c.ns)), c.text);
}

TEST(PrepareVideo, AnswersNativeProxyOrUnsupported) {
  TORVEL_REQUIRE_FFMPEG();
  test::LibraryFixture lib;
  test::copy_as("h264.mp4", lib.media_dir(), "plays.mp4");
  // The capital extension and the space check that neither keeps an H.264 video from being played
  // as it is.
  test::copy_as("audio.mp4", lib.media_dir(), "with audio.MOV");
  test::copy_as("hevc.mp4", lib.media_dir(), "hevc.mp4");
  test::copy_as("mpeg4.avi", lib.media_dir(), "old.avi");
  lib.add_media(1, "plays.mp4", 1);
  lib.add_media(2, "with audio.MOV", 1);
  lib.add_media(3, "hevc.mp4", 1);
  lib.add_media(4, "old.avi", 1);
  // The last argument tells photos (0) from videos (1). The test copies no file for the photos;
  // their answers differ with the extension alone.
  lib.add_media(5, "photo.jpg", 0);
  lib.add_media(6, "photo.webp", 0);
  lib.add_media(7, "photo.psd", 0);
  lib.add_media(8, "photo.heic", 0);

  const FfmpegEnv env = test::real_env();
  NativeVideoCache native;
  VideoEncodeState encode;
  encode.last_good_encoder = encoder_index("libx264");  // skip the hardware encoders this machine lacks
  std::ostringstream log;

  // The two H.264 files play directly, while HEVC and MPEG-4 in AVI need a proxy. A photo never
  // gets one: it is either native or unsupported.
  struct Case {
    std::int64_t id;
    std::string answer;
  } cases[] = {{1, "native"}, {2, "native"}, {3, "proxy"},       {4, "proxy"},
               {5, "native"}, {6, "native"}, {7, "unsupported"}, {8, "unsupported"}};
  for (const Case& c : cases) {
    auto answer = prepare_video(lib.paths(), c.id, env, native, encode, &log);
    ASSERT_TRUE(answer) << c.id << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.id;
  }
  // The name is worked out again from the source's path, size and time, so the source must not
  // have changed since the call that made the proxy.
  const auto proxy = video_proxy_path(lib.paths(), lib.media_dir() / "hevc.mp4");
  const test::Probe probe = test::ffprobe(proxy);
  EXPECT_EQ(probe.codec, "h264");
  EXPECT_EQ(probe.width, 320);
  EXPECT_EQ(probe.height, 180);
  EXPECT_NEAR(probe.duration, 2.0, 0.04);

  // Made once: the second call reuses the file (it keeps its time) and still logs its line.
  const auto made_at = std::filesystem::last_write_time(proxy);
  ASSERT_EQ(prepare_video(lib.paths(), 3, env, native, encode, &log).value(), "proxy");
  EXPECT_EQ(std::filesystem::last_write_time(proxy), made_at);
  std::istringstream lines(log.str());
  // Every logged line must fit the pattern, but only those for the HEVC file are counted: one from
  // making the proxy and one from reusing it.
  int hevc_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, std::regex("\\[proxy\\] .*: [0-9.]+(s|ms|\u00b5s|ns)"))) << line;
    if (line.starts_with("[proxy] " + (lib.media_dir() / "hevc.mp4").string() + ": ")) ++hevc_lines;
  }
  EXPECT_EQ(hevc_lines, 2);

  // No row has this id, so the call returns an error and not one of the three answers.
  auto missing = prepare_video(lib.paths(), 99, env, native, encode, &log);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not found");
}

TEST(PrepareVideo, WithoutFfmpegEveryVideoIsUnsupported) {
  test::LibraryFixture lib;
  // The broken sample is written directly, without running ffmpeg, so this test also works on a
  // machine that has none. The second video has a row but no file copied for it, and both must
  // give the same answer.
  test::copy_as("broken.mp4", lib.media_dir(), "a.mp4");
  lib.add_media(1, "a.mp4", 1);
  lib.add_media(2, "b.mkv", 1);
  lib.add_media(3, "c.png", 0);
  const FfmpegEnv env = test::no_ffmpeg_env();
  NativeVideoCache native;
  VideoEncodeState encode;
  // The log is optional: a null pointer is accepted.
  EXPECT_EQ(prepare_video(lib.paths(), 1, env, native, encode, nullptr).value(), "unsupported");
  EXPECT_EQ(prepare_video(lib.paths(), 2, env, native, encode, nullptr).value(), "unsupported");
  EXPECT_EQ(prepare_video(lib.paths(), 3, env, native, encode, nullptr).value(), "native")
      << "photos are unaffected";
}

}  // namespace
}  // namespace torvel
