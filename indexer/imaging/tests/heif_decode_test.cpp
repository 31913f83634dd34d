// The HEIF decoder on grid files made by heif_grid.py: the tile road against libheif's own decode
// of the whole image, the choice of the embedded thumbnail, and grids that contradict their own
// description.
#include "indexer/imaging/heif_decode.h"

#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "indexer/imaging/tests/heif_fixtures.h"

namespace torvel {
namespace {

using testing::file_bytes;
using testing::grid_test_picture;
using testing::heif_grid_file;

// libheif's decode of the primary image, whole, as interleaved RGB.
Rgb8Image libheif_primary(const std::vector<std::uint8_t>& file) {
  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
  EXPECT_EQ(heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr).code,
            heif_error_Ok);
  heif_image_handle* handle = nullptr;
  EXPECT_EQ(heif_context_get_primary_image_handle(context.get(), &handle).code, heif_error_Ok);
  heif_image* image = nullptr;
  EXPECT_EQ(heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code,
            heif_error_Ok);
  heif_image_handle_release(handle);
  Rgb8Image out;
  if (image == nullptr) return out;
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  out.width = static_cast<std::uint32_t>(heif_image_get_width(image, heif_channel_interleaved));
  out.height = static_cast<std::uint32_t>(heif_image_get_height(image, heif_channel_interleaved));
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  for (std::uint32_t y = 0; y < out.height; ++y)
    std::memcpy(out.pixels.data() + std::size_t{y} * out.width * 3, plane + std::size_t{y} * stride,
                out.width * 3);
  heif_image_release(image);
  return out;
}

// Tiles of 64 x 64: whole ones, ones cropped at the right and bottom edges, and grids turned and
// mirrored by their properties.
TEST(HeifGridRoad, GivesLibheifsOwnPixels) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    const char* options;
    std::uint32_t out_width, out_height;
  };
  const Case cases[] = {
      {"grid-2x2.heic", 128, 128, "--tile 64", 128, 128},
      {"grid-cropped.heic", 150, 100, "--tile 64", 150, 100},  // 3 x 2 tiles, the last column and row cut
      {"grid-turned.heic", 150, 100, "--tile 64 --rotate 1", 100, 150},
      {"grid-half-turn.heic", 128, 72, "--tile 64 --rotate 2", 128, 72},
      {"grid-mirrored.heic", 128, 72, "--tile 64 --mirror 0", 128, 72},
      {"grid-turned-mirrored.heic", 128, 72, "--tile 64 --rotate 3 --mirror 1", 72, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = heif_grid_file(c.name, grid_test_picture(c.width, c.height), c.options);
    ASSERT_FALSE(path.empty());
    const std::vector<std::uint8_t> file = file_bytes(path);
    auto tiled = decode_heif_grid(file);
    ASSERT_TRUE(tiled) << "the tile road declined the grid";
    ASSERT_TRUE(*tiled) << tiled->error().describe();
    const Rgb8Image reference = libheif_primary(file);
    EXPECT_EQ((*tiled)->width, c.out_width);
    EXPECT_EQ((*tiled)->height, c.out_height);
    EXPECT_EQ((*tiled)->width, reference.width);
    EXPECT_EQ((*tiled)->height, reference.height);
    EXPECT_TRUE((*tiled)->pixels == reference.pixels);

    // The public entry takes the same road and fits the result.
    auto whole = decode_heif(path, HeifPicture::Primary, 0);
    ASSERT_TRUE(whole) << whole.error().describe();
    EXPECT_TRUE(whole->pixels == reference.pixels);
    auto fitted = decode_heif(path, HeifPicture::Primary, 50);
    ASSERT_TRUE(fitted) << fitted.error().describe();
    EXPECT_EQ(std::max(fitted->width, fitted->height), 50u);
  }
}

// Fitting takes the embedded thumbnail only when its long edge reaches the box.
TEST(HeifPictureChoice, FittingTakesTheThumbnailWhenItFillsTheBox) {
  const auto path = heif_grid_file("grid-thumbed.heic", grid_test_picture(256, 192), "--tile 64 --thumbnail 128");
  ASSERT_FALSE(path.empty());
  for (const std::uint32_t size : {100u, 128u, 200u}) {
    SCOPED_TRACE(size);
    auto fitting = decode_heif(path, HeifPicture::Fitting, size);
    auto thumbnail = decode_heif(path, HeifPicture::Thumbnail, size);
    auto primary = decode_heif(path, HeifPicture::Primary, size);
    ASSERT_TRUE(fitting && thumbnail && primary);
    // The two pictures differ, so the comparison below tells which one was taken.
    EXPECT_FALSE(thumbnail->pixels == primary->pixels);
    EXPECT_TRUE(fitting->pixels == (size <= 128 ? thumbnail->pixels : primary->pixels));
  }
  auto small = decode_heif(path, HeifPicture::Thumbnail, 0);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 128u);
  EXPECT_EQ(small->height, 96u);
}

// The grid description of a 2 x 2 grid of 64-px tiles (128 x 128) lies in idat: version, flags,
// rows - 1, columns - 1, then 16-bit width and height. Each case changes it, or writes a tile of
// another size, and the decode fails with a text that names the fault.
TEST(HeifGridRoad, GridsThatContradictTheirDescriptionFailCleanly) {
  const auto path = heif_grid_file("grid-2x2.heic", grid_test_picture(128, 128), "--tile 64");
  ASSERT_FALSE(path.empty());
  const std::vector<std::uint8_t> good = file_bytes(path);
  std::size_t idat = 0;
  for (std::size_t i = 0; i + 4 <= good.size(); ++i)
    if (std::memcmp(good.data() + i, "idat", 4) == 0) idat = i + 4;
  ASSERT_NE(idat, 0u);
  ASSERT_EQ(good[idat + 2], 1);  // two rows
  struct Case {
    const char* name;
    std::size_t at;
    std::vector<std::uint8_t> value;
    const char* text;
  };
  const Case cases[] = {
      {"three rows for four tiles", idat + 2, {2}, "3 x 2 tiles has 4 tile images"},
      {"one column for four tiles", idat + 3, {0}, "2 x 1 tiles has 4 tile images"},
      {"wider than the tiles", idat + 4, {0, 200}, "do not cover"},
      {"taller than the tiles", idat + 6, {1, 0}, "do not cover"},
      {"a column outside", idat + 4, {0, 60}, "outside its size"},
      {"no size", idat + 4, {0, 0}, "no size"},
      {"another version", idat, {1}, "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = good;
    std::copy(c.value.begin(), c.value.end(), file.begin() + static_cast<std::ptrdiff_t>(c.at));
    auto tiled = decode_heif_grid(file);
    ASSERT_TRUE(tiled);
    ASSERT_FALSE(*tiled);
    EXPECT_NE(tiled->error().text.find(c.text), std::string::npos) << tiled->error().text;
    auto decoded = decode_heif_bytes(file, HeifPicture::Primary, 0);
    EXPECT_FALSE(decoded);
  }

  const auto odd =
      heif_grid_file("grid-odd-tile.heic", grid_test_picture(128, 128), "--tile 64 --tile-size 3:128x64");
  ASSERT_FALSE(odd.empty());
  auto tiled = decode_heif_grid(file_bytes(odd));
  ASSERT_TRUE(tiled);
  ASSERT_FALSE(*tiled);
  EXPECT_EQ(tiled->error().text, "HEIF grid tiles differ in size");
}

}  // namespace
}  // namespace torvel
