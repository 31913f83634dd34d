// Frames and sprite sheets: the exact command lines, and real runs on tiny generated videos of
// each codec, rotated ones, HEIC stills, broken files and awkward file names.
#include "indexer/video/video_frames.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "indexer/imaging/image_decode.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/files/tests/fifo_guard.h"
#include "indexer/video/heif_frame.h"
#include "indexer/video/tests/video_fixtures.h"

namespace torvel {
namespace {

using test::TempDir;
using testing::returns_without_blocking;

// Decodes a frame for the size and pixel checks. A failure is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and an empty image comes back, so the caller
// goes on to its own checks without touching a missing result.
Rgb8Image decode_png(const std::vector<std::uint8_t>& png) {
  auto image = decode_by_signature(png);
  EXPECT_TRUE(image) << (image ? "" : image.error().describe());
  return image ? *image : Rgb8Image{};
}

TEST(VideoFrames, FrameCommandLine) {
  // The path stays one argument, space included, with no quoting added. The filter prefix is
  // pasted directly before the scale step, so a prefix that is not empty must bring its own
  // trailing comma. The scale fits the picture into a 256 square and keeps its shape, and the PNG
  // goes to standard output, so no temporary file is named.
  EXPECT_EQ(
      video_frame_args("/v/a b.mp4", "0:v:0", "thumbnail=10,", 256),
      (std::vector<std::string>{"-v", "error", "-nostdin", "-threads", "2", "-i", "/v/a b.mp4", "-filter_complex",
                                "[0:v:0]thumbnail=10,scale=256:256:force_original_aspect_ratio=decrease[o]",
                                "-map", "[o]", "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"}));
}

TEST(VideoFrames, SpritePlanFollowsTheDuration) {
  // The sampled span is the duration held between 100 and 8000 ms: 50 becomes 100, 3500 stays,
  // 59999 becomes 8000. An absent, zero or negative duration counts as unknown and takes the full
  // 8000. From exactly 60000 ms on, only key frames are decoded.
  struct Case {
    std::optional<std::int64_t> duration_ms;
    std::int64_t sample_ms;
    std::string d;
    bool key_frames_only;
  } cases[] = {
      {std::nullopt, 8000, "8.000", false}, {0, 8000, "8.000", false},
      {-5, 8000, "8.000", false},           {50, 100, "0.100", false},
      {3500, 3500, "3.500", false},         {59999, 8000, "8.000", false},
      {60000, 8000, "8.000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration_ms ? std::to_string(*c.duration_ms) : "absent");
    const SpritePlan plan = video_sprite_plan("/v/x.mkv", c.duration_ms);
    EXPECT_EQ(plan.sample_duration_ms, c.sample_ms);
    std::vector<std::string> expected = {"-v", "error", "-nostdin", "-threads", "2"};
    // The option belongs to the decoder of the input, so it has to stand before -i.
    if (c.key_frames_only) expected.insert(expected.end(), {"-skip_frame", "nokey"});
    // The sheet needs 16 pictures for its 4 x 4 tiles, hence a rate of 16 divided by the span. For
    // a two-second clip sampled over 8 s, that is 2 pictures a second and 4 real ones; tpad
    // repeats the last picture for 8 more seconds and trim cuts the result to 8 s, which fills all
    // 16 tiles. Without the padding a short clip would leave tiles empty.
    expected.insert(expected.end(),
                    {"-i", "/v/x.mkv", "-t", c.d, "-vf",
                     "fps=16/" + c.d + ",tpad=stop_mode=clone:stop_duration=" + c.d + ",trim=duration=" + c.d +
                         ",scale=256:256:force_original_aspect_ratio=decrease,tile=4x4",
                     "-frames:v", "1", "-f", "image2pipe", "-c:v", "png", "-"});
    EXPECT_EQ(plan.args, expected);
  }
}

TEST(VideoFrames, EachCodecYieldsFrameAndSprite) {
  TORVEL_REQUIRE_FFMPEG();
  const FfmpegEnv env = test::real_env();
  // A sheet is four tiles wide and four high, so its sides are four times those of the fitted
  // frame: 256 x 144 gives 1024 x 576. The rotated sample is fitted as 180 x 320, which gives 144
  // x 256 and 576 x 1024.
  struct Case {
    std::string sample;
    std::uint32_t frame_w, frame_h;  // 320 x 180 fitted into 256
    std::uint32_t sheet_w, sheet_h;
  } cases[] =
      {
          {"h264.mp4", 256, 144, 1024, 576},    {"hevc.mp4", 256, 144, 1024, 576},
          {"vp9.webm", 256, 144, 1024, 576},    {"mpeg4.avi", 256, 144, 1024, 576},
          {"rotated.mp4", 144, 256, 576, 1024},  // turned upright by its rotation metadata
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    auto frame = extract_video_frame(test::sample(c.sample), "0:v:0", "thumbnail=10,", 256, nullptr, env);
    ASSERT_TRUE(frame) << frame.error();
    const Rgb8Image image = decode_png(*frame);
    EXPECT_EQ(image.width, c.frame_w);
    EXPECT_EQ(image.height, c.frame_h);

    // The row has no duration: 8 s are sampled and the two seconds of video are padded.
    auto sprite = make_video_sprite(test::sample(c.sample), std::nullopt, nullptr, env);
    ASSERT_TRUE(sprite) << sprite.error();
    EXPECT_EQ(sprite->sample_duration_ms, 8000);
    // ffmpeg is asked for the sheet as PNG, but the caller receives JPEG, so this also covers the
    // conversion in between.
    ASSERT_TRUE(has_jpeg_signature(sprite->jpeg));
    // The largest 32-bit value as the size bound keeps the decoder from scaling down, so the
    // sheet's real size is measured.
    auto sheet = decode_jpeg_scaled(sprite->jpeg, 4294967295u);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->width, c.sheet_w);
    EXPECT_EQ(sheet->height, c.sheet_h);
  }
}

TEST(VideoFrames, BrokenFileFailsWithFfmpegsText) {
  TORVEL_REQUIRE_FFMPEG();
  const FfmpegEnv env = test::real_env();
  const auto broken = test::sample("broken.mp4");
  auto frame = extract_video_frame(broken, "0:v:0", "thumbnail=10,", 256, nullptr, env);
  ASSERT_FALSE(frame);
  EXPECT_TRUE(frame.error().starts_with("ffmpeg failed: " + broken.string() + ": ")) << frame.error();
  // Some text must follow the prefix. Its wording is ffmpeg's own and differs between versions, so
  // it is not compared.
  EXPECT_GT(frame.error().size(), ("ffmpeg failed: " + broken.string() + ": ").size());
  auto sprite = make_video_sprite(broken, 2000, nullptr, env);
  ASSERT_FALSE(sprite);
  EXPECT_TRUE(sprite.error().starts_with("ffmpeg sprite failed: " + broken.string() + ": ")) << sprite.error();
}

TEST(VideoFrames, SilentSuccessIsAFailure) {
  TempDir dir;
  // The script exits with 0 but writes nothing to standard output. An exit code alone is not
  // enough: without image bytes the run counts as failed, and stderr, less its final newline,
  // becomes the reason.
  FfmpegEnv env{test::write_script(dir / "ffmpeg", "echo 'nothing to say' >&2; exit 0"), {}};
  // The file has to exist, because a path that is not a regular file is refused before ffmpeg
  // starts and would give another error.
  test::write_text(dir / "a.mp4", "not looked at");
  auto frame = extract_video_frame(dir / "a.mp4", "0:v:0", "", 256, nullptr, env);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), "ffmpeg failed: " + (dir / "a.mp4").string() + ": nothing to say");
  auto sprite = make_video_sprite(dir / "a.mp4", 1000, nullptr, env);
  ASSERT_FALSE(sprite);
  EXPECT_EQ(sprite.error(), "ffmpeg sprite failed: " + (dir / "a.mp4").string() + ": nothing to say");
}

TEST(VideoFrames, AwkwardFileNamesReachFfmpegIntact) {
  TORVEL_REQUIRE_FFMPEG();
  TempDir dir;
  const FfmpegEnv env = test::real_env();
  // Every awkward feature at once, in two names: spaces, quotes, a leading dash, a newline,
  // bytes that are not UTF-8, a colon (ffmpeg's protocol separator) and shell syntax.
  const std::string names[] = {"-lead space 'q\"uote\nline.mp4", std::string("\xff\xfe colon:$(touch pwned).mp4")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto path = test::copy_as("h264.mp4", dir.path(), name);
    auto frame = extract_video_frame(path, "0:v:0", "thumbnail=10,", 256, nullptr, env);
    EXPECT_TRUE(frame) << frame.error();
  }
  // If a shell ever expanded the second name, touch would create this file in the working
  // directory. The temporary folder is checked as well.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(VideoFrames, HeifStillsThroughLibheif) {
  const FfmpegEnv env = test::no_ffmpeg_env();  // photos do not need ffmpeg
  // The map picks the picture: 0:g:0 takes the primary image, while 0:v:0 prefers an embedded
  // thumbnail when there is one. The size is only an upper bound, so a request for 1000 returns
  // the still at its own 320 x 180.
  struct Case {
    std::string sample, map;
    std::uint32_t size, w, h;
  } cases[] = {
      {"still.heic", "0:g:0", 256, 256, 144},
      {"still.heic", "0:v:0", 160, 160, 90},   // no embedded thumbnail: the primary image
      {"thumbed.heic", "0:v:0", 256, 64, 36},  // the embedded 64 px thumbnail, not enlarged
      {"still.heic", "0:g:0", 1000, 320, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample + " " + c.map + " " + std::to_string(c.size));
    auto frame = extract_video_frame(test::sample(c.sample), c.map, "", c.size, nullptr, env);
    ASSERT_TRUE(frame) << frame.error();
    const Rgb8Image image = decode_png(*frame);
    EXPECT_EQ(image.width, c.w);
    EXPECT_EQ(image.height, c.h);
  }
  auto broken =
      extract_video_frame(test::sample("broken.mp4").replace_extension(".heic"), "0:g:0", "", 256, nullptr, env);
  EXPECT_FALSE(broken);
}

// The PNG that hands a HEIF still on is stored, not compressed: whatever its size (one pixel, odd
// widths, rows spanning many chunks and deflate blocks) it decodes to exactly its pixels.
TEST(VideoFrames, HeifHandOffPngKeepsEveryPixel) {
  // The last size has 701 * 123 * 3 = 258669 bytes of pixels. A stored deflate block holds at most
  // 65535, so at least four blocks are needed and rows run across their borders.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {7, 3}, {701, 123}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    Rgb8Image image;
    image.width = w;
    image.height = h;
    image.pixels.resize(std::size_t{w} * h * 3);
    // The sum is cut to its low eight bits, for example 288 becomes 32 at i = 40. The extra step
    // at every fifth byte makes the pattern uneven, so shifted rows or swapped channels change the
    // result.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error();
    const Rgb8Image back = decode_png(*png);
    EXPECT_EQ(back.width, w);
    EXPECT_EQ(back.height, h);
    EXPECT_EQ(back.pixels, image.pixels);
  }
  // A 4 x 4 image needs 48 bytes and this one has 10. The encoder must notice before it reads past
  // the end of the buffer. An image with no size is refused as well.
  Rgb8Image short_image;
  short_image.width = 4;
  short_image.height = 4;
  short_image.pixels.resize(10);
  EXPECT_FALSE(encode_png(short_image));
  EXPECT_FALSE(encode_png(Rgb8Image{}));
}

// A FIFO or device named like a video or a HEIF still is refused before ffmpeg starts or libheif
// opens it: neither may block on it.
TEST(VideoFrames, FifosAndDevicesAreRefusedWithoutBlocking) {
  TempDir dir;
  const auto started = dir / "started";
  // In both the frame and the sprite command the seventh argument is the input path, after -v
  // error -nostdin -threads 2 -i. If the script were started, it would leave the marker and then
  // hang on the FIFO, so either effect gives it away. The sprite case keeps this position because
  // 1000 ms is too short for the key frame option.
  FfmpegEnv env{test::write_script(dir / "ffmpeg", "touch " + test::quoted(started) + "; cat \"$7\" >/dev/null"),
                {}};
  const auto video = dir / "clip.mp4";
  const auto still = dir / "still.heic";
  ASSERT_EQ(::mkfifo(video.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(still.c_str(), 0644), 0);
  struct Case {
    std::string what;
    std::filesystem::path path;
    // One signature lets a single loop run all the cases; the sprite's lambda reduces its result
    // to the JPEG bytes and passes the error on unchanged.
    std::function<Result<std::vector<std::uint8_t>>()> call;
  } cases[] = {
      {"frame", video, [&] { return extract_video_frame(video, "0:v:0", "", 256, nullptr, env); }},
      {"sprite", video,
       [&]() -> Result<std::vector<std::uint8_t>> {
         auto sprite = make_video_sprite(video, 1000, nullptr, env);
         if (!sprite) return Err(sprite.error());
         return sprite->jpeg;
       }},
      {"heif", still, [&] { return extract_video_frame(still, "0:g:0", "", 256, nullptr, env); }},
      {"device", "/dev/zero", [&] { return extract_video_frame("/dev/zero", "0:v:0", "", 256, nullptr, env); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // It starts as a success, so a call that never assigned its answer would fail the check below.
    Result<std::vector<std::uint8_t>> out = std::vector<std::uint8_t>();
    EXPECT_TRUE(returns_without_blocking(c.path, [&] { out = c.call(); }));
    ASSERT_FALSE(out);
    // Only the end is compared, because the text before the path depends on the kind of call.
    EXPECT_TRUE(out.error().ends_with(c.path.string() + ": not a regular file")) << out.error();
  }
  EXPECT_FALSE(std::filesystem::exists(started));
}

TEST(VideoFrames, WithoutFfmpegVideoWorkFailsAtOnce) {
  const FfmpegEnv env = test::no_ffmpeg_env();
  // The path is made up, and the answer still names ffmpeg: its absence is reported ahead of any
  // complaint about the file.
  auto frame = extract_video_frame("/v/a.mp4", "0:v:0", "thumbnail=10,", 256, nullptr, env);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), "ffmpeg not found");
  auto sprite = make_video_sprite("/v/a.mp4", std::nullopt, nullptr, env);
  ASSERT_FALSE(sprite);
  EXPECT_EQ(sprite.error(), "ffmpeg not found");
}

}  // namespace
}  // namespace torvel
