// The native playback check: the report parsing, the extension rule and the per-path memory.
#include "indexer/video/native_video.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "indexer/video/tests/video_fixtures.h"

namespace torvel {
namespace {

TEST(NativeVideo, FirstVideoCodecOfTheReport) {
  struct Case {
    std::string report;
    std::optional<std::string> codec;
  } cases[] = {
      {"  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p\n", "h264"},
      {"Stream #0:0: Video: h264, yuv420p\r\n", "h264"},
      {"Stream #0:0: Video: hevc (Main), yuv420p\n", "hevc"},
      {"Stream #0:0: Audio: aac\nStream #0:1: Video: mjpeg (Baseline), yuvj420p (attached pic)\n"
       "Stream #0:2: Video: h264 (High)\n",
       "mjpeg"},
      {"Stream #0:0: Video: h264", "h264"},
      {"Input #0, wav\n  Stream #0:0: Audio: pcm_s16le\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(first_video_codec(c.report), c.codec) << c.report;
}

TEST(NativeVideo, OnlyH264InMp4M4vOrMov) {
  TORVEL_REQUIRE_FFMPEG();
  test::TempDir dir;
  const FfmpegEnv env = test::real_env();
  NativeVideoCache cache;
  struct Case {
    std::string sample, name;
    bool native;
  } cases[] = {
      {"h264.mp4", "a.mp4", true},  {"h264.mp4", "B.MP4", true},  {"h264.mp4", "c.mov", true},
      {"hevc.mp4", "d.mp4", false}, {"h264.mp4", "e.mkv", false}, {"vp9.webm", "f.webm", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe_native_video(test::copy_as(c.sample, dir.path(), c.name), env, cache), c.native) << c.name;
  }
  // The answer is kept for the path: replacing the file changes nothing until restart.
  test::copy_as("hevc.mp4", dir.path(), "a.mp4");
  EXPECT_TRUE(probe_native_video(dir / "a.mp4", env, cache));
}

TEST(NativeVideo, OtherExtensionsAndMissingFfmpegAnswerFalseWithoutARun) {
  test::TempDir dir;
  // A fake ffmpeg that would call everything H.264 and leaves a mark when it runs.
  FfmpegEnv env{test::write_script(dir / "ffmpeg", "touch " + test::quoted(dir / "ran") +
                                                       "; echo 'Stream #0:0: Video: h264 (High)' >&2; exit 1"),
                {}};
  NativeVideoCache cache;
  EXPECT_FALSE(probe_native_video(dir / "x.mkv", env, cache));
  EXPECT_FALSE(probe_native_video(dir / "x.avi", env, cache));
  EXPECT_FALSE(probe_native_video(dir / ".mp4", env, cache)) << "a leading dot is no extension";
  // Neither is a FIFO (ffmpeg would block opening it) nor a device.
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0644), 0);
  EXPECT_FALSE(probe_native_video(dir / "fifo.mp4", env, cache));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  test::write_text(dir / "x.mp4", "not looked at");
  EXPECT_TRUE(probe_native_video(dir / "x.mp4", env, cache)) << "the exit code is not looked at";
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));

  NativeVideoCache fresh;
  EXPECT_FALSE(probe_native_video(dir / "y.mp4", test::no_ffmpeg_env(), fresh));
}

}  // namespace
}  // namespace torvel
