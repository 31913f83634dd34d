// The renderer on small fixture files: the decoding routes (JPEG by content with its orientation,
// TGA and Photoshop by extension, the general decoders, the preview road of a raw), the output
// size for each asked size, the crop rounding, red-eye and retouch bytes, the straighten direction
// and zoom, the blur scale, glow taken from the picture before sharpening, and a photo with every
// field set coming out upright, cropped and sized.
#include "indexer/edit_render/edit_render.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "indexer/edit/edit.h"
#include "indexer/edit_render/edit_kernels.h"
#include "indexer/imaging/tests/image_fixtures.h"
#include "indexer/thumbnails/tests/raw_fixture.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

class EditRender : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("torvel-edit-render-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  Rgb8Image render(const fs::path& path, const Edit& edit, std::uint32_t max) {
    auto out = render_edit(path, edit, max, video_);
    EXPECT_TRUE(out) << out.error().describe();
    return out ? *out : Rgb8Image{};
  }
  EditBase base(const fs::path& path, const Edit& edit, std::uint32_t max) {
    auto out = render_edit_base(path, edit, max, video_);
    EXPECT_TRUE(out) << out.error().describe();
    return out ? *out : EditBase{};
  }

  fs::path dir_;
  VideoServices video_ = with_video_stand_ins({});
};

// Every pixel distinct, so that a copied region can be told from any other.
Rgb8Image gradient(std::uint32_t w, std::uint32_t h) {
  Rgb8Image img{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      img.pixels.insert(img.pixels.end(),
                        {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 11), 77});
  return img;
}

std::array<int, 3> px(const Rgb8Image& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 3];
  return {p[0], p[1], p[2]};
}

TEST_F(EditRender, DecodesByContentThenExtensionAndSizesTheResult) {
  const Bytes oriented =
      testing::jpeg_with_exif(testing::jpeg_file(testing::marked_image(64, 48)), testing::exif_tiff(6));
  const fs::path jpeg = write("a.jpg", oriented);
  // Orientation 6 turns the stored landscape upright, moving the mark top-right.
  const Rgb8Image full = render(jpeg, {}, 0);
  EXPECT_EQ(std::pair(full.width, full.height), std::pair(48u, 64u));
  EXPECT_EQ(testing::mark_corner(full), 1);
  // Asked for 16: the DCT scale 1/4 reaches it exactly, nothing is resized further.
  const Rgb8Image small = render(jpeg, {}, 16);
  EXPECT_EQ(std::pair(small.width, small.height), std::pair(12u, 16u));
  EXPECT_EQ(testing::mark_corner(small), 1);
  // A picture within the asked size is never enlarged, not even by a DCT factor above 1 (100 would
  // otherwise decode at 2/1).
  EXPECT_EQ(render(jpeg, {}, 1000).height, 64u);
  EXPECT_EQ(render(jpeg, {}, 100).height, 64u);
  // JPEG bytes under a PNG name are read as JPEG, orientation included.
  EXPECT_EQ(render(write("b.png", oriented), {}, 0).width, 48u);

  // TGA and Photoshop by extension, whatever its case, and PNG through the general decoders: all
  // three keep their pixels exactly (no JPEG on the way).
  const Rgb8Image pic = gradient(10, 6);
  EXPECT_EQ(render(write("c.TGA", testing::tga_file(pic)), {}, 0).pixels, pic.pixels);
  EXPECT_EQ(render(write("d.png", testing::png_file(pic)), {}, 0).pixels, pic.pixels);
  testing::PsdSpec psd;
  EXPECT_EQ(render(write("e.PSD", testing::psd_file(psd)), {}, 0).pixels, Bytes(4 * 4 * 3, 128));
  // The TGA is reduced right after decoding, the PNG only at the end; both end at the asked size.
  EXPECT_EQ(render(write("f.tga", testing::tga_file(gradient(40, 20))), {}, 10).width, 10u);
  EXPECT_EQ(render(write("g.png", testing::png_file(gradient(40, 20))), {}, 10).height, 5u);

  // A raw that no decoder reads is drawn from its preview JPEG, upright by the raw's orientation.
  const fs::path raw = write("h.dng", testing::minimal_dng(testing::jpeg_file(testing::marked_image(64, 48)), 1));
  const Rgb8Image preview = render(raw, {}, 0);
  EXPECT_EQ(std::pair(preview.width, preview.height), std::pair(64u, 48u));
  EXPECT_EQ(testing::mark_corner(preview), 0);

  auto missing = render_edit(dir_ / "gone.jpg", {}, 0, video_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
}

TEST_F(EditRender, CropsByTheRoundedBox) {
  const Rgb8Image pic = gradient(10, 8);
  const fs::path path = write("p.png", testing::png_file(pic));
  Edit edit;
  edit.crop = {0.25, 0.25, 0.75, 0.5};  // columns 3 .. 7 (round(2.5) = 3), rows 2 .. 3
  const Rgb8Image cut = render(path, edit, 0);
  ASSERT_EQ(std::pair(cut.width, cut.height), std::pair(5u, 2u));
  EXPECT_EQ(px(cut, 0, 0), px(pic, 3, 2));
  EXPECT_EQ(px(cut, 4, 1), px(pic, 7, 3));
  // Narrower than a pixel still gives one column; the whole box copies nothing.
  edit.crop = {0.5, 0.0, 0.5001, 1.0};
  EXPECT_EQ(render(path, edit, 0).width, 1u);
  edit.crop = {0.0, 0.0, 1.0, 1.0};
  EXPECT_EQ(render(path, edit, 0).pixels, pic.pixels);
  // An inverted or far-out box (an unchecked stored edit) still gives at least one pixel.
  edit.crop = {0.9, 0.9, 0.1, -5.0};
  EXPECT_EQ(render(path, edit, 0).pixels.size(), 3u);
}

TEST_F(EditRender, RedeyeAndRetouchChangeTheHandWorkedPixels) {
  Rgb8Image eye = testing::solid_image(10, 10, {200, 50, 61});
  eye.pixels[(5 * 10 + 5) * 3] = 40;  // red already below (G + B + 1) / 2 = 56
  Edit edit;
  edit.redeye = {{0.5, 0.5, 0.2, 0.2}};  // centre (5, 5), radii 2
  const Rgb8Image fixed = render(write("eye.png", testing::png_file(eye)), edit, 0);
  EXPECT_EQ(px(fixed, 3, 4), (std::array<int, 3>{56, 50, 61}));   // inside: 0.5625 + 0.0625
  EXPECT_EQ(px(fixed, 5, 5), (std::array<int, 3>{40, 50, 61}));   // keeps its lower red
  EXPECT_EQ(px(fixed, 7, 5), (std::array<int, 3>{200, 50, 61}));  // dx = 1.25: outside

  // Left half black, right half (200, 100, 50). The spot at (2.5, 5) of radius 2 copies from
  // five pixels to the right: complete within 60 % of the radius, fading to nothing at it.
  Rgb8Image halves = testing::solid_image(10, 10, {0, 0, 0});
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 5; x < 10; ++x) {
      std::uint8_t* p = &halves.pixels[(y * 10 + x) * 3];
      p[0] = 200, p[1] = 100, p[2] = 50;
    }
  const fs::path path = write("halves.png", testing::png_file(halves));
  edit = {};
  edit.retouch = {{0.25, 0.5, 0.75, 0.5, 0.2}};
  Rgb8Image spot = render(path, edit, 0);
  EXPECT_EQ(px(spot, 2, 4), (std::array<int, 3>{200, 100, 50}));  // distance 0.5: weight 1
  EXPECT_EQ(px(spot, 2, 6), (std::array<int, 3>{125, 63, 31}));   // distance 1.5: weight 0.625
  EXPECT_EQ(px(spot, 4, 5), (std::array<int, 3>{0, 0, 0}));       // beyond the radius
  // A second spot reads what the first one wrote; a spot whose source lies outside does nothing.
  edit.retouch.push_back({0.25, 0.2, 0.25, 0.5, 0.2});
  edit.retouch.push_back({0.05, 0.5, -0.45, 0.5, 0.3});
  spot = render(path, edit, 0);
  EXPECT_EQ(px(spot, 2, 1), (std::array<int, 3>{200, 100, 50}));
  EXPECT_EQ(px(spot, 0, 5), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(EditRender, StraightenTurnsClockwiseAndZoomsIntoTheBlurScale) {
  // A bright line across the middle row of a 41 x 41 picture.
  Rgb8Image line = testing::solid_image(41, 41, {0, 0, 0});
  for (std::uint32_t x = 0; x < 41; ++x) line.pixels[(20 * 41 + x) * 3] = 255;
  const fs::path path = write("line.png", testing::png_file(line));
  Edit edit;
  edit.straighten = 10;
  const EditBase turned = base(path, edit, 0);
  auto brightest_row = [&](std::uint32_t x) {
    std::uint32_t best = 0;
    for (std::uint32_t y = 0; y < 41; ++y)
      if (px(turned.image, x, y)[0] > px(turned.image, x, best)[0]) best = y;
    return best;
  };
  EXPECT_GT(brightest_row(35), 20u);  // the right end goes down
  EXPECT_LT(brightest_row(5), 20u);
  const double a = 10 * 0.017453292519943295;
  EXPECT_DOUBLE_EQ(turned.blur_scale, 41 * (std::cos(a) + std::sin(a)));

  // Unturned and reduced from 512 to 256 wide: s = 256; unreduced: the decoded longer side.
  const fs::path wide = write("wide.png", testing::png_file(gradient(512, 256)));
  EXPECT_DOUBLE_EQ(base(wide, {}, 256).blur_scale, 256.0);
  Edit cropped;
  cropped.crop = {0.0, 0.0, 0.25, 0.5};
  EXPECT_DOUBLE_EQ(base(wide, cropped, 256).blur_scale, 512.0);
  // Straighten 0 is no rotation at all.
  EXPECT_EQ(base(path, {}, 0).image.pixels, line.pixels);
}

TEST_F(EditRender, GlowBrightensByThePictureBeforeSharpening) {
  const Rgb8Image pic = gradient(64, 48);
  const fs::path path = write("g.png", testing::png_file(pic));
  Edit edit;
  edit.glow = 0.5;
  edit.sharpen = 0.5;
  // s = 64: glow sigma max(64 / 150, 1) = 1, sharpen sigma max(64 / 2000, 0.5) = 0.5.
  Rgb8Image want = pic;
  const Bytes glow = gaussian_blur(pic, 1.0);
  sharpen_rows(want.pixels, gaussian_blur(pic, 0.5), 1.0f);
  glow_rows(want.pixels, glow, static_cast<float>(0.5 * 0.7) / 255.0f);
  EXPECT_EQ(base(path, edit, 0).image.pixels, want.pixels);
}

TEST_F(EditRender, FocusKindsMixTheirEffect) {
  const Rgb8Image pic = testing::solid_image(20, 20, {200, 100, 50});
  Focus focus;
  focus.kind = "bw";
  focus.size = 0.5;
  focus.amount = 0;  // bw ignores the amount
  Rgb8Image bw = pic;
  apply_focus(bw, focus, 20);
  EXPECT_EQ(px(bw, 10, 10), (std::array<int, 3>{200, 100, 50}));  // the centre stays
  EXPECT_EQ(px(bw, 0, 0), (std::array<int, 3>{124, 124, 124}));   // 59.8 + 58.7 + 5.7
  focus.kind = "grad";
  focus.y = 1.0;
  focus.amount = 1.0;
  Rgb8Image grad = pic;
  apply_focus(grad, focus, 20);
  EXPECT_EQ(px(grad, 0, 0), (std::array<int, 3>{200, 70, 20}));  // the default tint (1, 0.7, 0.4)
  focus.kind = "spiral";
  Rgb8Image other = pic;
  apply_focus(other, focus, 20);
  EXPECT_EQ(other.pixels, pic.pixels);
}

TEST_F(EditRender, EveryFieldSetGivesAnUprightCroppedSizedPicture) {
  const fs::path path = write("all.jpg", testing::jpeg_with_exif(testing::jpeg_file(testing::marked_image(64, 48)),
                                                                 testing::exif_tiff(6)));
  auto edit = edit_params_from_json(
      R"({"crop":[0.1,0.05,0.9,0.95],"contrast":[0.02,0.98],"color":[1.05,1.0,0.95],"fill":0.2,)"
      R"("highlights":0.1,"shadows":0.15,"temp":0.3,"straighten":2.5,"effect":"warm","saturation":0.25,)"
      R"("sharpen":0.4,"glow":0.3,"focus":{"kind":"soft","x":0.5,"y":0.5,"size":0.3,"amount":0.7},)"
      R"("redeye":[[0.1,0.9,0.05,0.05]],"retouch":[[0.5,0.6,0.5,0.8,0.05]],"trim":[1.5,12.0]})");
  ASSERT_TRUE(edit) << edit.error();
  // Decode target ceil(32 / 0.8) = 40: the 5/8 scale gives 30 x 40 upright; the crop keeps columns
  // 3 .. 26 and rows 2 .. 37 (24 x 36); the fit to 32 gives 21 x 32.
  const Rgb8Image out = render(path, *edit, 32);
  EXPECT_EQ(std::pair(out.width, out.height), std::pair(21u, 32u));
  EXPECT_EQ(testing::mark_corner(out), 1);
}

}  // namespace
}  // namespace torvel
