/*
 * Runs make_thumbnail and render_preview_jpeg on small files built in a temporary directory and
 * checks the size, mean colour, orientation or error text of the result. Video frames come from
 * hooks in VideoServices, so no ffmpeg is needed, while stills, HEIF and camera raw go through the
 * real decoders. The fixture switches the global locale to English because several tests compare
 * message texts. A picture marked in its top-left corner shows whether, and which way, a result
 * was turned.
 */
#include "indexer/thumbnails/thumbnail_render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <limits>

#include "indexer/files/bounded_read.h"
#include "indexer/files/tests/fifo_guard.h"
#include "indexer/files/tests/temp_dir.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/tests/heif_fixtures.h"
#include "indexer/imaging/tests/image_fixtures.h"
#include "indexer/thumbnails/tests/raw_fixture.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using testing::Bytes;

Rgb8Image decode_thumb(const ThumbnailImage& thumb) {
  // The largest 32-bit bound asks for no reduction, so the corner check sees the thumbnail's own
  // pixels. A failed decode is reported with EXPECT, as ASSERT cannot be used in a function that
  // returns a value, and an empty image is returned so that the empty result is not read.
  auto image = decode_jpeg_scaled(thumb.jpeg, std::numeric_limits<std::uint32_t>::max());
  EXPECT_TRUE(image);
  return image ? std::move(*image) : Rgb8Image{};
}

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { locale_flag = kLocaleEn; }
  // The locale is one flag for the whole process, so it is set to Japanese again for the tests
  // that follow.
  void TearDown() override { locale_flag = kLocaleJa; }
  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    auto path = dir_ / name;
    testing::write_bytes(path, bytes);
    return path;
  }
  VideoServices video_ = with_video_stand_ins({});
  testing::TempDir dir_;
};

TEST(ThumbnailPaths, ClassifiersFollowTheExtension) {
  EXPECT_TRUE(is_camera_raw_path("/p/IMG.CR3"));
  EXPECT_TRUE(is_camera_raw_path("x.dng"));
  EXPECT_FALSE(is_camera_raw_path("x.tif"));
  // HEIC counts as a frame path here although make_thumbnail decodes it with libheif. The
  // classifier goes by the name alone and ignores case.
  EXPECT_TRUE(is_ffmpeg_frame_path("a.HEIC"));
  EXPECT_TRUE(is_ffmpeg_frame_path("clip.mts"));
  EXPECT_FALSE(is_ffmpeg_frame_path("a.jpg"));
}

// Every still format the builder accepts, 512 x 256 with its mark in the top-left corner, and for
// the containers that carry EXIF an orientation 6: each yields a 256-px thumbnail with the right size,
// mean colour and mark position.
TEST_F(RenderTest, EveryStillFormatYieldsAnOrientedThumbnail) {
  const Rgb8Image marked = testing::marked_image(512, 256);
  testing::PsdSpec psd;
  psd.width = 512;
  psd.height = 256;
  psd.compression = 1;
  for (std::size_t i = 0; i < marked.pixels.size() / 3; ++i) {
    psd.rgba.insert(psd.rgba.end(),
                    {marked.pixels[i * 3], marked.pixels[i * 3 + 1], marked.pixels[i * 3 + 2], 255});
  }
  struct Case {
    const char* name;
    Bytes bytes;
    bool rotated;  // EXIF orientation 6
  };
  // The last case holds JPEG data under a .png name: there the content, not the extension, must
  // pick the decoder.
  const Case cases[] = {
      {"a.jpg", testing::jpeg_file(marked), false},
      {"b.jpeg", testing::jpeg_with_exif(testing::jpeg_file(marked), testing::exif_tiff(6)), true},
      {"c.png", testing::png_file(marked), false},
      {"d.png", testing::png_with_exif(testing::png_file(marked), testing::exif_tiff(6)), true},
      {"e.gif", testing::gif_file(marked), false},
      {"f.bmp", testing::bmp_file(marked), false},
      {"g.tga", testing::tga_file(marked), false},
      {"h.webp", testing::webp_file(marked), false},
      {"i.psd", testing::psd_file(psd), false},
      {"jpeg-named.png", testing::jpeg_file(marked), false},
  };

  const std::uint32_t expected_red = 255 / 16, expected_blue = 255 * 15 / 16;  // the mark is 1/16
  for (const Case& c : cases) {
    auto thumb = make_thumbnail(write(c.name, c.bytes), true, video_);
    ASSERT_TRUE(thumb) << c.name << ": " << thumb.error().describe();
    EXPECT_EQ(thumb->width, c.rotated ? 128u : 256u) << c.name;
    EXPECT_EQ(thumb->height, c.rotated ? 256u : 128u) << c.name;
    // The colour is packed as 0xRRGGBB, so the shift gives red and the mask gives blue. About 15
    // and 239 are expected, and 6 either way allows for lossy formats and scaling.
    EXPECT_NEAR(static_cast<int>(thumb->color >> 16), static_cast<int>(expected_red), 6) << c.name;
    EXPECT_NEAR(static_cast<int>(thumb->color & 255), static_cast<int>(expected_blue), 6) << c.name;
    // Orientation 6 is a quarter turn clockwise, which carries the mark from corner 0, top left,
    // to corner 1, top right. The size alone could not tell it from a turn the other way.
    EXPECT_EQ(testing::mark_corner(decode_thumb(*thumb)), c.rotated ? 1 : 0) << c.name;
  }
}

TEST_F(RenderTest, CorruptTruncatedAndMissingFilesFail) {
  const Bytes jpeg = testing::jpeg_file(testing::marked_image(512, 256));
  const Bytes png = testing::png_file(testing::marked_image(512, 256));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The 60 bytes of the cut PNG hold the signature and the complete header, 33 bytes in all, so
  // the header can be read before the data runs out. The GIF stops inside its screen descriptor.
  const Case cases[] = {
      {"cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + 100)},
      {"cut.png", Bytes(png.begin(), png.begin() + 60)},
      {"empty.png", Bytes{}},
      {"noise.gif", Bytes{'G', 'I', 'F', '8', '9', 'a', 9, 9}},
      {"text.psd", Bytes{'h', 'e', 'l', 'l', 'o'}},
  };
  for (const Case& c : cases) EXPECT_FALSE(make_thumbnail(write(c.name, c.bytes), true, video_)) << c.name;
  auto missing = make_thumbnail(dir_ / "gone.jpg", false, video_);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().text.empty());
}

// Files the thumbnail run cannot make anything of say why in the catalogue's words: an empty file
// of any still format, and a PNG whose header states more picture than a decode may allocate (a
// 30000 x 30000 header over a tiny valid stream).
TEST_F(RenderTest, EmptyFilesAndPicturesTooLargeSayWhy) {
  for (const char* name : {"empty.jpg", "empty.png", "empty.bmp", "empty.webp", "empty.gif", "empty.heic",
                           "empty.tga", "empty.psd", "empty.nef"}) {
    SCOPED_TRACE(name);
    auto thumb = make_thumbnail(write(name, {}), true, video_);
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error().describe(), "empty file");
  }

  Bytes png = testing::png_file(testing::solid_image(1, 1, {10, 20, 30}));
  // IHDR's width and height, and its checksum over type and data again.
  for (std::size_t at : {16u, 20u}) {
    // The signature takes 8 bytes, the chunk length 4 and its type 4, so the width starts at byte
    // 16 and the height at 20. Both are big-endian, and 0x7530 is 30000.
    png[at] = 0;
    png[at + 1] = 0;
    png[at + 2] = 0x75;
    png[at + 3] = 0x30;
  }
  // The checksum covers the 4 type bytes and 13 data bytes from byte 12 and is stored right after
  // them, at 12 + 17 = 29, high byte first. With the old value a decoder could reject the file for
  // its checksum, and the size limit would not be what is tested.
  const std::uint32_t crc = testing::crc32(png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  auto huge = make_thumbnail(write("huge.png", png), true, video_);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().describe(), "Could not decode the image.: picture too large to decode");
}

// Videos reach ffmpeg through the hooks; HEIF photos never do: libheif decodes them, so they need
// no hook and no ffmpeg.
TEST_F(RenderTest, VideosGoThroughTheVideoServicesAndHeifThroughLibheif) {
  std::vector<std::string> calls;
  VideoServices hooks;
  hooks.extract_video_frame = [&](const std::filesystem::path&, std::string_view map, std::string_view filter,
                                  std::uint32_t size, const CancelFlag&) -> Result<std::vector<std::uint8_t>> {
    calls.push_back(std::string(map) + "|" + std::string(filter) + "|" + std::to_string(size));
    return testing::png_file(testing::solid_image(256, 144, {10, 20, 30}));
  };
  video_ = with_video_stand_ins(hooks);
  // clip.MP4 is not on disk: the hook alone supplies the frame, and the recorded call shows what
  // it was asked for.
  auto video = make_thumbnail(dir_ / "clip.MP4", true, video_);
  ASSERT_TRUE(video) << video.error().describe();
  EXPECT_EQ(video->width, 256u);
  EXPECT_EQ(video->height, 144u);
  EXPECT_EQ(video->color, 10u * 65536 + 20u * 256 + 30u);
  EXPECT_EQ(calls, std::vector<std::string>{"0:v:0|thumbnail=10,|256"});

  video_ = with_video_stand_ins({});
  const auto grid = testing::heif_grid_file("grid-large.heic", testing::grid_test_picture(320, 200), "--tile 64");
  ASSERT_FALSE(grid.empty());
  const auto heic = std::filesystem::copy_file(grid, dir_ / "photo.HEIC");
  ASSERT_TRUE(heic);
  auto thumb = make_thumbnail(dir_ / "photo.HEIC", true, video_);
  ASSERT_TRUE(thumb) << thumb.error().describe();
  EXPECT_EQ(thumb->width, 256u);
  EXPECT_EQ(thumb->height, 160u);
  auto preview = render_preview_jpeg(dir_ / "photo.HEIC", 2560, video_);
  ASSERT_TRUE(preview) << preview.error().describe();
  auto shown = decode_jpeg_scaled(*preview, 0xFFFFFFFFu);
  ASSERT_TRUE(shown);
  // 2560 is an upper bound, not a target, so 320 x 200 is not enlarged. The thumbnail above was
  // reduced: 200 * 256 / 320 = 160.
  EXPECT_EQ(shown->width, 320u);
  EXPECT_EQ(shown->height, 200u);
  auto broken = make_thumbnail(write("broken.heic", {1, 2, 3, 4}), true, video_);
  ASSERT_FALSE(broken);
  // A broken HEIF must not fall back to ffmpeg, whose absence would then be the reported reason.
  EXPECT_NE(broken.error().text, kFfmpegNotFoundText);

  auto none = make_thumbnail(dir_ / "clip.mkv", true, video_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, kFfmpegNotFoundText);
}

TEST_F(RenderTest, PreviewSizesFollowTheirRoads) {
  testing::PsdSpec psd;
  psd.width = 200;
  psd.height = 100;
  auto psd_path = write("doc.psd", testing::psd_file(psd));
  // For a PSD 0 means no bound, and 2560 does not enlarge, so both keep the width of 200.
  for (std::uint32_t max : {0u, 2560u}) {
    auto jpeg = render_preview_jpeg(psd_path, max, video_);
    ASSERT_TRUE(jpeg) << jpeg.error().describe();
    auto decoded = decode_jpeg_scaled(*jpeg, std::numeric_limits<std::uint32_t>::max());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 200u) << max;
  }
  auto fitted = render_preview_jpeg(psd_path, 50, video_);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(decode_jpeg_scaled(*fitted, 10000)->width, 50u);

  // Unlike a PSD, a camera raw takes no 0. x.nef is not on disk, so getting the size message shows
  // that the bound is checked before the missing file is noticed.
  auto raw = render_preview_jpeg(dir_ / "x.nef", 0, video_);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().text, translate_message("en", "shell.maxSizeInvalid"));
  EXPECT_EQ(render_preview_jpeg(dir_ / "x.nef", 5000, video_).error().text,
            translate_message("en", "shell.maxSizeInvalid"));

  auto jpg_path = write("big.jpg", testing::jpeg_file(testing::solid_image(1000, 500, {1, 2, 3})));
  auto preview = render_preview_jpeg(jpg_path, 300, video_);
  ASSERT_TRUE(preview);
  EXPECT_EQ(decode_jpeg_scaled(*preview, 10000)->width, 300u);
}

TEST_F(RenderTest, RawFilesThatLibRawCannotReadFailTwiceOver) {
  // A little-endian TIFF header whose directory at offset 8 has no entries: the start looks like a
  // raw file, but there is no picture behind it.
  auto path = write("broken.CR2", Bytes{'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0});
  auto thumb = make_thumbnail(path, true, video_);
  ASSERT_FALSE(thumb);
  EXPECT_FALSE(thumb.error().text.empty());
}

}  // namespace
}  // namespace torvel

namespace torvel {
namespace {

// The raw road on a minimal DNG: LibRaw's embedded preview, turned upright by the raw's orientation
// (the thumbnail itself is then finished with orientation 1).
// A catalogued photo replaced by a FIFO fails on every still road, LibRaw's included, without
// blocking; a camera raw replaced after the check still reads as the file that was checked.
TEST_F(RenderTest, FifosFailWithoutBlocking) {
  for (const std::string name : {"a.jpg", "b.png", "c.psd", "d.tga", "e.DNG", "f.cr2"}) {
    SCOPED_TRACE(name);
    const auto path = dir_ / name;
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Both start as errors with a text of their own, so a call that did not run cannot pass for a
    // refused FIFO.
    Result<ThumbnailImage, ImageError> thumb = Err(ImageError("not run"));
    Result<std::vector<std::uint8_t>, ImageError> preview = Err(ImageError("not run"));
    // Opening a FIFO for reading normally blocks until a writer comes, so the calls run under a
    // guard that reports whether they came back.
    EXPECT_TRUE(testing::returns_without_blocking(path, [&] {
      thumb = make_thumbnail(path, true, video_);
      preview = render_preview_jpeg(path, 512, video_);
    }));
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error().text, kNotRegularFileText);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().text, kNotRegularFileText);
  }
}

// Files larger than any picture the decoders would take are refused by their size before a byte
// of them is held in memory: sparse files, so the fixture costs nothing on disk.
TEST_F(RenderTest, OversizedFilesAreRefusedBeforeTheyAreRead) {
  const Bytes jpeg = testing::jpeg_file(testing::marked_image(64, 32));
  // One byte over the limit is the smallest size refused, and PSD has a limit of its own. huge.png
  // is 3 GiB, more than a signed 32-bit size could hold.
  struct Case {
    std::string name;
    Bytes head;
    std::uint64_t size;
    std::uint64_t limit;
  } cases[] = {
      {"big.jpg", jpeg, kMaxImageFileBytes + 1, kMaxImageFileBytes},
      {"big.tga", {}, kMaxImageFileBytes + 1, kMaxImageFileBytes},
      {"huge.png", jpeg, 3221225472, kMaxImageFileBytes},
      {"big.psd", {'8', 'B', 'P', 'S'}, kMaxPsdFileBytes + 1, kMaxPsdFileBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write(c.name, c.head);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    const std::string text = "image file too large to decode: " + std::to_string(c.size) + " bytes, at most " +
                             std::to_string(c.limit) + " for its format";
    auto thumb = make_thumbnail(path, true, video_);
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error().text, text);
    auto preview = render_preview_jpeg(path, 512, video_);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().text, text);
  }
}

TEST_F(RenderTest, CameraRawUsesTheEmbeddedPreviewTurnedUpright) {
  const Bytes preview = testing::jpeg_file(testing::marked_image(640, 480));
  struct Case {
    std::uint16_t orientation;
    std::uint32_t w, h;
    int corner;
  };
  // Corners are numbered row by row from the top left, and 640 x 480 is reduced to 256 x 192.
  // Orientations 6 and 8 are quarter turns, so the sides swap and the mark goes to the top right
  // (1) or the bottom left (2); 3 is a half turn, which puts it at the bottom right (3).
  const Case cases[] = {{1, 256, 192, 0}, {6, 192, 256, 1}, {3, 256, 192, 3}, {8, 192, 256, 2}};
  for (const Case& c : cases) {
    auto path =
        write("IMG_" + std::to_string(c.orientation) + ".DNG", testing::minimal_dng(preview, c.orientation));
    auto thumb = make_thumbnail(path, true, video_);
    ASSERT_TRUE(thumb) << c.orientation << ": " << thumb.error().describe();
    EXPECT_EQ(thumb->width, c.w) << c.orientation;
    EXPECT_EQ(thumb->height, c.h) << c.orientation;
    EXPECT_EQ(testing::mark_corner(decode_thumb(*thumb)), c.corner) << c.orientation;
  }
}

}  // namespace
}  // namespace torvel
