// Video export: the bit rate, the filter chain and the trim arguments, the copy road with its
// free names, and real re-encodes checked with ffprobe.
#include "indexer/video/video_export.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "indexer/video/output_name.h"
#include "indexer/video/tests/video_fixtures.h"

namespace torvel {
namespace {

using test::TempDir;

// The stored edit of a video cut to [start, end].
Edit trimmed(double start, double end) {
  // Only the trim is set, in seconds. The other fields keep their defaults, so the edit asks for a
  // cut and nothing more.
  Edit edit;
  edit.trim = std::array<double, 2>{start, end};
  return edit;
}

// Finds an encoder by name so a test can build arguments for one entry without relying on its
// position. An unknown name reports nothing and yields the first entry, so check the spelling when
// adding a case.
const FfmpegEncoder& encoder_named(std::string_view name) {
  for (const FfmpegEncoder& e : ffmpeg_encoders()) {
    if (e.name == name) return e;
  }
  return ffmpeg_encoders().front();
}

TEST(VideoExport, BitRate) {
  // The expected rates grow in a straight line with quality: 2.1 bits per pixel at 70, 4.44 at 85
  // and 6 at 95, so 1920 x 1080 at 85 gives 2073600 * 4.44 = 9206784. Quality 10 counts as 70 and
  // 100 as 95. The result stays between 1000000 and 100000000: 640 x 480 at 70 would be 645120 and
  // is raised. Pixels are counted after the size limit, so 3840 x 2160 limited to 1920 costs the
  // same as 1920 x 1080, while a limit of 4000 enlarges nothing.
  struct Case {
    std::uint32_t w, h, limit;
    int quality;
    std::uint64_t rate;
  } cases[] = {
      {1920, 1080, 0, 85, 9206784},    {1920, 1080, 0, 95, 12441600},  {1920, 1080, 0, 70, 4354560},
      {3840, 2160, 1920, 85, 9206784}, {640, 480, 0, 70, 1000000},     {7680, 4320, 0, 95, 100000000},
      {0, 0, 1280, 85, 1000000},       {1920, 1080, 0, 100, 12441600}, {1920, 1080, 0, 10, 4354560},
      {1920, 1080, 4000, 85, 9206784},
  };
  for (const Case& c : cases) {
    VideoExportItem item{"/v/a.mp4", Edit{}, 0, c.w, c.h};
    EXPECT_EQ(video_export_bitrate(item, {c.limit, c.quality}), c.rate) << c.w << "x" << c.h << " q" << c.quality;
  }
}

TEST(VideoExport, FilterChain) {
  // Rotation is taken modulo a full turn, so 450 acts as 90, and an angle that is no quarter turn
  // (45) adds no filter. Scaling follows the transpose and therefore sees the turned size: 1920 x
  // 1080 at 270 becomes 1080 x 1920, the height is cut to 1280, and -2 lets ffmpeg choose the
  // matching even width, 720. The last case has no scale step because the longest side already
  // equals the limit.
  struct Case {
    std::uint16_t rotation;
    std::uint32_t limit;
    std::string chain;
  } cases[] = {
      {270, 1280,
       "transpose=2,scale=w='if(gt(iw,ih),min(1280,iw),-2)':h='if(gt(iw,ih),-2,min(1280,ih))',format=yuv420p"},
      {90, 0, "transpose=1,format=yuv420p"},
      {180, 0, "transpose=1,transpose=1,format=yuv420p"},
      {450, 0, "transpose=1,format=yuv420p"},
      {45, 0, "format=yuv420p"},
      {360, 1920, "format=yuv420p"},
  };
  for (const Case& c : cases) {
    VideoExportItem item{"/v/a.mp4", Edit{}, c.rotation, 1920, 1080};
    EXPECT_EQ(video_export_filter(item, {c.limit, 85}), c.chain) << c.rotation;
  }
}

TEST(VideoExport, TrimArguments) {
  VideoExportItem item{"/v/a.mp4", trimmed(12.5, 15.75), 0, 1920, 1080};
  // The whole vector is compared because ffmpeg ties options to the file that follows them. With
  // -ss ahead of -i the seek is done on the input, so -t must carry the length, 15.75 - 12.5 =
  // 3.250, and not the end time. The question mark in 0:a:0? lets a video without sound pass.
  EXPECT_EQ(video_export_args(encoder_named("h264_nvenc"), item, {0, 85}, "/out/a.mp4"),
            (std::vector<std::string>{
                "-v",         "error",      "-nostdin",      "-y",   "-hwaccel", "cuda",           "-ss",
                "12.500",     "-i",         "/v/a.mp4",      "-t",   "3.250",    "-map",           "0:v:0",
                "-map",       "0:a:0?",     "-map_metadata", "0",    "-vf",      "format=yuv420p", "-c:v",
                "h264_nvenc", "-b:v",       "9206784",       "-c:a", "aac",      "-b:a",           "192k",
                "-movflags",  "+faststart", "/out/a.mp4"}));
}

TEST(VideoExport, UnchangedVideoIsCopiedUnderAFreeName) {
  TempDir dir;
  std::filesystem::create_directories(dir / "out");
  const auto source = dir / "clip.MOV";
  test::write_text(source, "original bytes");
  // A rotation of 360 and a limit equal to the width both amount to no change, so the file is
  // copied although neither field is zero.
  VideoExportItem item{source, Edit{}, 360, 1920, 1080};
  const FfmpegEnv env = test::no_ffmpeg_env();  // a copy needs no ffmpeg
  auto first = export_video(dir / "out", item, {1920, 85}, env);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir / "out" / "clip.MOV");
  // The first copy now holds the name, so the number goes between stem and extension, and the
  // extension keeps its capitals.
  auto second = export_video(dir / "out", item, {0, 85}, env);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, dir / "out" / "clip-1.MOV");
  EXPECT_EQ(test::read_text(*second), "original bytes");

  // A dot at the very start belongs to the stem, and only the last extension is cut off.
  EXPECT_EQ(output_stem(".hidden"), ".hidden");
  EXPECT_EQ(output_stem("a.b.mp4"), "a.b");
  auto missing = export_video(dir / "no-such-folder", item, {0, 85}, env);
  EXPECT_FALSE(missing);
}

TEST(VideoExport, FailedEncodesLeaveNoFile) {
  TempDir dir;
  const auto source = dir / "clip.mp4";
  test::write_text(source, "video");
  // Each encoder attempt runs this same script, so the whole chain fails and the text on stderr
  // ends up in the error.
  FfmpegEnv env{test::write_script(dir / "ffmpeg", "echo 'encoder missing' >&2; exit 1"), {}};
  VideoEncodeState state;
  // The quarter turn forces an encode. The target is the source's own folder, where clip.mp4 is
  // taken, so clip-1.mp4 is the name a leftover would have.
  auto result = export_video(dir.path(), {source, Edit{}, 90, 320, 180}, {0, 85}, env, state);
  ASSERT_FALSE(result);
  // The last of the attempts, which started at the first encoder.
  EXPECT_EQ(result.error(), "ffmpeg (" + std::string(ffmpeg_encoders().back().name) +
                                ") failed: " + source.string() + ": encoder missing");
  EXPECT_FALSE(std::filesystem::exists(dir / "clip-1.mp4"));

  auto no_ffmpeg = export_video(dir.path(), {source, Edit{}, 90, 320, 180}, {0, 85}, test::no_ffmpeg_env(), state);
  ASSERT_FALSE(no_ffmpeg);
  EXPECT_EQ(no_ffmpeg.error(), "ffmpeg not found");
  EXPECT_FALSE(std::filesystem::exists(dir / "clip-1.mp4"));
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  // Hidden entries are listed too, which is how a forgotten temporary would show up. Sorting is
  // needed because directory iteration has no fixed order.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A fake ffmpeg that writes `bytes` to its last argument, notes that path in `noted`, then runs
// `ending`.
FfmpegEnv writing_ffmpeg(const TempDir& dir, const std::string& bytes, const std::string& ending) {
  // The loop leaves the last argument, the output path, in `out`. `bytes` becomes a printf format
  // inside single quotes, so it must hold no quote, percent sign or backslash. `ending` runs after
  // the write, so a failing one leaves a partial file to clear away. Each call replaces the script
  // of the call before.
  return FfmpegEnv{test::write_script(dir / "ffmpeg",
                                      "for a in \"$@\"; do out=\"$a\"; done\n"
                                      "printf '%s' \"$out\" > " +
                                          test::quoted(dir / "noted") +
                                          "\n"
                                          "printf '" +
                                          bytes + "' > \"$out\"\n" + ending),
                   {}};
}

// ffmpeg writes into a hidden temporary beside the export; only a finished encode gets the name,
// and never one that exists. A failed or killed ffmpeg leaves neither name nor temporary.
TEST(VideoExport, EncodeGetsItsNameOnlyWhenFfmpegSucceeded) {
  TempDir dir;
  const auto source = dir / "clip.mp4";
  test::write_text(source, "video");
  const auto out = dir / "out";
  std::filesystem::create_directories(out);
  test::write_text(out / "clip.mp4", "keep");
  const VideoExportItem item{source, Edit{}, 90, 320, 180};

  VideoEncodeState state;
  auto done = export_video(out, item, {0, 85}, writing_ffmpeg(dir, "whole", "exit 0"), state);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, out / "clip-1.mp4");
  EXPECT_EQ(test::read_text(out / "clip-1.mp4"), "whole");
  EXPECT_EQ(test::read_text(out / "clip.mp4"), "keep");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"clip-1.mp4", "clip.mp4"}));
  const std::filesystem::path written = test::read_text(dir / "noted");
  EXPECT_EQ(written.parent_path(), out);
  EXPECT_EQ(written.filename().string().front(), '.') << written;
  // The arguments name no container format, so ffmpeg picks it from the extension, and the
  // temporary must end like the final file.
  EXPECT_EQ(written.extension(), ".mp4");

  // The second ending kills the script's own shell, so the process dies by a signal and returns no
  // exit code.
  for (const char* ending : {"exit 1", "kill -9 $$"}) {
    SCOPED_TRACE(ending);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    auto failed = export_video(out, item, {0, 85}, writing_ffmpeg(dir, "partial", ending), state);
    EXPECT_FALSE(failed);
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
  }
}

TEST(VideoExport, ReencodeHasTheRequestedTrimRotationAndSize) {
  TORVEL_REQUIRE_FFMPEG();
  TempDir dir;
  const FfmpegEnv env = test::real_env();
  VideoEncodeState state;
  state.last_good_encoder = static_cast<std::size_t>(ffmpeg_encoders().size() - 1);  // libx264
  // The samples run at 25 frames a second and a cut lands on whole frames, so the duration may be
  // off by one frame, 0.04 s.
  const double frame = 1.0 / 25;
  // The expected sizes follow from 320 x 180: turned by 90 it is 180 x 320, and a limit of 160
  // makes that 90 x 160. A half turn without a limit keeps 320 x 180, and its trim leaves 2.0 -
  // 0.25 = 1.75 s.
  struct Case {
    std::string sample;
    Edit edit;
    std::uint16_t rotation;
    std::uint32_t limit;
    int width, height;
    double duration;
  } cases[] = {
      {"audio.mp4", trimmed(0.5, 1.5), 90, 160, 90, 160, 1.0},
      {"hevc.mp4", Edit{}, 0, 160, 160, 90, 2.0},
      {"h264.mp4", trimmed(0.25, 2.0), 180, 0, 320, 180, 1.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    VideoExportItem item{test::sample(c.sample), c.edit, c.rotation, 320, 180};
    auto out = export_video(dir.path(), item, {c.limit, 85}, env, state);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->extension(), ".mp4");
    const test::Probe probe = test::ffprobe(*out);
    EXPECT_EQ(probe.codec, "h264");
    EXPECT_EQ(probe.width, c.width);
    EXPECT_EQ(probe.height, c.height);
    EXPECT_NEAR(probe.duration, c.duration, frame);
  }
}

}  // namespace
}  // namespace torvel
