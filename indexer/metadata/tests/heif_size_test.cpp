// The catalogued size of HEIF stills: the size a viewer shows, after the file's own crop and
// rotation, with the EXIF orientation never applied on top of them.
#include <gtest/gtest.h>

#include "indexer/imaging/heif_decode.h"
#include "indexer/imaging/tests/heif_fixtures.h"
#include "indexer/metadata/capture_metadata.h"
#include "indexer/metadata/tests/fixtures.h"

namespace torvel {
namespace {

using namespace torvel::testing;

Bytes full_box(const char* type, std::uint8_t version, const Bytes& payload) {
  return box(type, cat({Bytes{version, 0, 0, 0}, payload}));
}

Bytes infe(std::uint16_t id, const char* type) {
  return full_box("infe", 2, cat({be16(id), be16(0), Bytes(type, type + 4), Bytes{0}}));
}

Bytes ispe(std::uint32_t w, std::uint32_t h) { return full_box("ispe", 0, cat({be32(w), be32(h)})); }
Bytes irot(std::uint8_t quarter_turns) { return box("irot", {quarter_turns}); }
Bytes imir(std::uint8_t axis) { return box("imir", {axis}); }
Bytes clap(std::uint32_t w, std::uint32_t h) {
  return box("clap", cat({be32(w), be32(1), be32(h), be32(1), be32(0), be32(1), be32(0), be32(1)}));
}

// A HEIF whose primary item 1 (of `item_type`) has `properties` in this order and whose Exif item
// 2 states the EXIF orientation 6. No coded picture: the size comes from the item table alone.
Bytes heif_file(const char* item_type, const std::vector<Bytes>& properties) {
  const Bytes exif = cat({be32(0), tiff_block({{u16(0x0112, 6)}, {}, {}, {}, {}})});
  Bytes ipco_body, links;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    ipco_body = cat({ipco_body, properties[i]});
    links.push_back(static_cast<std::uint8_t>(0x80 | (i + 1)));
  }
  const Bytes ipma =
      full_box("ipma", 0, cat({be32(1), be16(1), Bytes{static_cast<std::uint8_t>(links.size())}, links}));
  const Bytes iprp = box("iprp", cat({box("ipco", ipco_body), ipma}));
  const Bytes ftyp = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
  auto meta_with = [&](std::uint32_t exif_offset) {
    const Bytes hdlr = full_box("hdlr", 0, cat({be32(0), Bytes{'p', 'i', 'c', 't'}, Bytes(13, 0)}));
    const Bytes pitm = full_box("pitm", 0, be16(1));
    const Bytes iinf = full_box("iinf", 0, cat({be16(2), infe(1, item_type), infe(2, "Exif")}));
    // Version 0, 4-byte offsets and lengths, no base offset: item 2 as one extent.
    const Bytes iloc = full_box("iloc", 0,
                                cat({Bytes{0x44, 0x00}, be16(1), be16(2), be16(0), be16(1), be32(exif_offset),
                                     be32(std::uint32_t(exif.size()))}));
    return full_box("meta", 0, cat({hdlr, pitm, iinf, iloc, iprp}));
  };
  const std::uint32_t exif_at = std::uint32_t(ftyp.size() + meta_with(0).size() + 8);
  return cat({ftyp, meta_with(exif_at), box("mdat", exif)});
}

TEST(HeifSize, TheFilesOwnCropAndRotationGiveTheCataloguedSize) {
  struct Case {
    const char* name;
    const char* item_type;
    std::vector<Bytes> properties;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"no turn", "hvc1", {ispe(64, 48)}, 64, 48},
      {"irot 0", "hvc1", {ispe(64, 48), irot(0)}, 64, 48},
      {"irot 1", "hvc1", {ispe(64, 48), irot(1)}, 48, 64},
      {"irot 2", "hvc1", {ispe(64, 48), irot(2)}, 64, 48},
      {"irot 3", "hvc1", {ispe(64, 48), irot(3)}, 48, 64},
      {"imir", "hvc1", {ispe(64, 48), imir(1)}, 64, 48},
      {"clap", "hvc1", {ispe(64, 64), clap(32, 32)}, 32, 32},
      {"clap of one side", "hvc1", {ispe(64, 48), clap(40, 48)}, 40, 48},
      {"clap wider than the picture", "hvc1", {ispe(64, 48), clap(100, 100)}, 64, 48},
      // A crop after a turn is stated in the turned picture's axes; a turn after a crop turns it.
      {"irot 1 then clap", "hvc1", {ispe(64, 48), irot(1), clap(20, 30)}, 20, 30},
      {"clap then irot 1", "hvc1", {ispe(64, 48), clap(32, 16), irot(1)}, 16, 32},
      {"clap, irot 3, imir", "hvc1", {ispe(64, 48), clap(32, 16), irot(3), imir(0)}, 16, 32},
      // A phone's grid: the extent of the whole picture, turned upright by its irot.
      {"grid turned", "grid", {ispe(4608, 3456), irot(1)}, 3456, 4608},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write_temp("size.heic", heif_file(c.item_type, c.properties));
    auto metadata = read_file_metadata(path, false);
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->orientation, 6);
    EXPECT_EQ(metadata->width, c.width);
    EXPECT_EQ(metadata->height, c.height);
  }
}

// The catalogued size of a grid written as phones write it is the decoded picture's.
TEST(HeifSize, AGridIsCataloguedAtTheSizeItDecodesTo) {
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"grid-cropped.heic", "--tile 64"},
      {"grid-turned.heic", "--tile 64 --rotate 1"},
      {"grid-half-turn.heic", "--tile 64 --rotate 2"},
      {"grid-turned-mirrored.heic", "--tile 64 --rotate 3 --mirror 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pictures of the decoder's own tests, so that the files are made once.
    const bool wide = std::string(c.name) == "grid-cropped.heic" || std::string(c.name) == "grid-turned.heic";
    const auto path = heif_grid_file(c.name, grid_test_picture(wide ? 150 : 128, wide ? 100 : 72), c.options);
    ASSERT_FALSE(path.empty());
    auto decoded = decode_heif(path, HeifPicture::Primary, 0);
    ASSERT_TRUE(decoded) << decoded.error().describe();
    auto metadata = read_file_metadata(path, false);
    ASSERT_TRUE(metadata) << metadata.error();
    EXPECT_EQ(metadata->width, decoded->width);
    EXPECT_EQ(metadata->height, decoded->height);
  }
}

}  // namespace
}  // namespace torvel
