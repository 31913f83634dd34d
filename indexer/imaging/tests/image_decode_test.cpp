/*
 * Drives decode_image_bytes from bytes and a file name to either RGB pixels or an ImageError, with
 * the image files built in memory by the fixtures. The name and the leading bytes together pick a
 * format, so several tests pair bytes with a name that disagrees with them. On failure they look
 * at two fields: `text`, the translated message for the user, and `cause`, the decoder's own
 * reason. Expected messages are looked up by key in English, which matches because the fixture
 * switches the shared locale flag to English around each of its tests.
 */
#include "indexer/imaging/image_decode.h"

#include <gtest/gtest.h>

#include "indexer/imaging/psd_reader.h"
#include "indexer/imaging/tests/image_fixtures.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using testing::Bytes;
using testing::PsdSpec;

// Names the language explicitly, so the result does not hang on locale_flag. Going through the key
// keeps the tests valid when a message is reworded.
std::string en(const char* key) { return translate_message("en", key); }

// A test that compares an error with en() has to use this fixture: locale_flag is shared by the
// process, and under another locale the decoder's text would not match.
class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { locale_flag = kLocaleEn; }
  // Puts the flag back to Japanese even after a failed ASSERT, since gtest still runs TearDown, so
  // English does not leak into tests outside the fixture.
  void TearDown() override { locale_flag = kLocaleJa; }
};

TEST(LowercaseExtension, FollowsTheNameRule) {
  // A dot counts when it stands in the last path component, is not its first character and has
  // something after it. Lowercasing touches ASCII alone: the two bytes of É stay as they are while
  // the P before them becomes p. An extension that is not valid UTF-8 yields an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/IMG.JPG", "jpg"}, {"x.tar.GZ", "gz"},           {"/a/.png", ""}, {"noext", ""},       {"..", ""},
      {"/a/b.", ""},         {"a.P\xC3\x89", "p\xC3\x89"}, {"a.b\xFF", ""}, {"/dir.d/file", ""},
  };
  for (auto [path, ext] : cases) EXPECT_EQ(lowercase_extension(path), ext) << path;
}

TEST_F(DecodeTest, EverySignedFormatDecodesToRgb) {
  // Unequal sides show up a swap of width and height, and three different channel values show up a
  // swap of red and blue.
  const Rgb8Image source = testing::solid_image(40, 30, {200, 100, 50});
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"a.png", testing::png_file(source)},          {"a.bmp", testing::bmp_file(source)},
      {"a.gif", testing::gif_file(source)},          {"a.webp", testing::webp_file(source)},
      {"a.tga", testing::tga_file(source)},          {"a.jpg", testing::jpeg_file(source)},
      {"wrong-name.jpg", testing::png_file(source)},  // the signature decides, not the name
  };
  for (const Case& c : cases) {
    auto image = decode_image_bytes(c.bytes, c.name);
    ASSERT_TRUE(image) << c.name << ": " << image.error().describe();
    EXPECT_EQ(image->width, 40u) << c.name;
    EXPECT_EQ(image->height, 30u) << c.name;
    // Has to be an ASSERT: the pixel reads below would run past the buffer if it were empty.
    ASSERT_EQ(image->pixels.size(), 40u * 30u * 3u) << c.name;
    // The margin of 3 is there for lossy coding such as JPEG's.
    EXPECT_NEAR(image->pixels[0], 200, 3) << c.name;
    EXPECT_NEAR(image->pixels[1], 100, 3) << c.name;
    EXPECT_NEAR(image->pixels[2], 50, 3) << c.name;
  }
}

TEST_F(DecodeTest, AlphaIsDroppedAndGreyFillsAllChannels) {
  // Black tells the two treatments of alpha apart: blended over white, a half-transparent black
  // would come out near 127, while dropping the alpha leaves 0.
  auto rgba = decode_image_bytes(testing::png_file(testing::solid_image(4, 4, {0, 0, 0}), 4), "a.png");
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->pixels[0], 0);  // half-transparent black stays black
  auto grey = decode_image_bytes(testing::png_file(testing::solid_image(4, 4, {90, 0, 0}), 1), "g.png");
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->pixels[0], 90);
  EXPECT_EQ(grey->pixels[1], 90);
  EXPECT_EQ(grey->pixels[2], 90);
}

TEST_F(DecodeTest, TgaIsReadOnlyUnderItsOwnName) {
  const Bytes tga = testing::tga_file(testing::solid_image(8, 8, {1, 2, 3}));
  EXPECT_TRUE(decode_image_bytes(tga, "x.TGA"));
  // No by-name entry claims these bytes under .bmp, and the lookup by signature skips TGA, which
  // has none, so no decoder is chosen.
  auto other = decode_image_bytes(tga, "x.bmp");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, en("thumb.image_decode_failed"));
}

TEST_F(DecodeTest, CorruptAndTruncatedFilesFailWithTheDecodeError) {
  const Bytes png = testing::png_file(testing::marked_image(64, 64));
  const Bytes webp = testing::webp_file(testing::marked_image(64, 64));
  const Bytes gif = testing::gif_file(testing::marked_image(64, 64));
  // The cuts fall at different depths. 40 bytes of PNG hold the signature and IHDR (8 + 25 = 33)
  // and 7 of the next chunk's 8 header bytes; 20 bytes of WebP end after the RIFF header and the
  // first chunk header (12 + 8); 13 bytes of GIF end after the screen descriptor (6 + 7).
  const Bytes cases[] = {
      Bytes(png.begin(), png.begin() + 40),
      Bytes(webp.begin(), webp.begin() + 20),
      Bytes(gif.begin(), gif.begin() + 13),
      Bytes{'B', 'M', 0, 0},
      Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
      Bytes{},
  };
  for (const Bytes& bytes : cases) {
    auto image = decode_image_bytes(bytes, "x.png");
    ASSERT_FALSE(image) << bytes.size();
    EXPECT_EQ(image.error().text, en("thumb.image_decode_failed"));
    EXPECT_FALSE(image.error().cause.empty());
  }
}

// A BMP whose header states a size no decoder should try, or no size at all, fails with a reason
// about that size, never with another format's guess; a top-down bitmap (negative height) is an
// ordinary one.
TEST_F(DecodeTest, BmpHeaderSizesAreTheBmpsOwnReason) {
  // Overwrites the width at offset 18 and the height at 22, both little-endian, in a valid 2 x 2
  // file. The cast to unsigned keeps the two's complement bits, so -2 is written as FE FF FF FF.
  // The pixel data stays that of 2 x 2, which is why the top-down case can still decode.
  auto with_size = [](std::int32_t width, std::int32_t height) {
    Bytes b = testing::bmp_file(testing::solid_image(2, 2, {10, 20, 30}));
    for (int i = 0; i < 4; ++i) {
      b[18 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (8 * i));
      b[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
    }
    return b;
  };
  const std::string too_large = en("image.too_large_to_decode");
  struct Case {
    const char* name;
    std::int32_t width, height;
    std::string reason;  // empty: decodes
  };
  // 20000 x 20000 fits easily in 32-bit sides but needs 1,200,000,000 bytes as RGB, so it is the
  // byte limit that stops it. In the reasons about a bad size the numbers appear signed, as the
  // header states them.
  const Case cases[] = {
      {"huge width", 2147483647, 2, too_large},
      {"negative huge height", 2, -2147483647, too_large},
      {"both huge", 2147483647, -2147483647, too_large},
      {"beyond the allocation limit", 20000, -20000, too_large},
      {"zero width", 0, 2, "the header states a size of 0 x 2"},
      {"zero height", 2, 0, "the header states a size of 2 x 0"},
      {"negative width", -2, 2, "the header states a size of -2 x 2"},
      {"top-down", 2, -2, ""},
  };
  for (const Case& c : cases) {
    auto image = decode_image_bytes(with_size(c.width, c.height), "x.bmp");
    if (c.reason.empty()) {
      ASSERT_TRUE(image) << c.name << ": " << image.error().describe();
      EXPECT_EQ(image->width, 2u);
      EXPECT_EQ(image->height, 2u);
      EXPECT_EQ(image->pixels[0], 10) << c.name;
      continue;
    }
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().text, en("thumb.image_decode_failed")) << c.name;
    EXPECT_EQ(image.error().cause, c.reason) << c.name;
  }
}

TEST_F(DecodeTest, EmptyPngDataChunksAreAllowed) {
  // PNG allows IDAT chunks of length 0. One before the data must not change the picture; one with
  // no data after it is a picture without data.
  const Rgb8Image source = testing::marked_image(12, 8);
  const Bytes png = testing::png_file(source);
  // A whole chunk: four bytes of length (0), the type, and a checksum, which in PNG covers the
  // type and the data.
  const Bytes empty_idat = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E};
  // The 8-byte signature, then IHDR, which must come first: 4 length + 4 type + 13 data + 4
  // checksum = 25.
  const std::size_t after_ihdr = 8 + 25;
  Bytes leading(png.begin(), png.begin() + after_ihdr);
  leading.insert(leading.end(), empty_idat.begin(), empty_idat.end());
  leading.insert(leading.end(), png.begin() + after_ihdr, png.end());
  auto image = decode_image_bytes(leading, "a.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, source.pixels);

  Bytes only_empty(png.begin(), png.begin() + after_ihdr);
  only_empty.insert(only_empty.end(), empty_idat.begin(), empty_idat.end());
  only_empty.insert(only_empty.end(), png.end() - 12, png.end());  // IEND
  auto none = decode_image_bytes(only_empty, "a.png");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, en("thumb.image_decode_failed"));
}

TEST_F(DecodeTest, PngChunksMustFitInTheFile) {
  const Rgb8Image source = testing::marked_image(12, 8);
  const Bytes png = testing::png_file(source);
  // Bytes after IEND are never read.
  Bytes trailing = png;
  // Reads as the header of a chunk of 0xFFFFFFFF bytes, so a reader that went on past IEND would
  // fail here.
  trailing.insert(trailing.end(), {0xFF, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T'});
  auto image = decode_image_bytes(trailing, "a.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixels, source.pixels);
  // A data chunk that declares almost 2 GiB in a file of a hundred bytes, and one cut short by a
  // byte of its checksum.
  const std::size_t after_ihdr = 8 + 25;
  Bytes huge(png.begin(), png.begin() + after_ihdr);
  huge.insert(huge.end(), {0x7F, 0xFF, 0xFF, 0xF0, 'I', 'D', 'A', 'T', 1, 2, 3});
  // Drops the 12 bytes of IEND and the last checksum byte of the chunk before it. The compressed
  // data is complete, yet the file must still be refused.
  const Bytes cut(png.begin(), png.end() - 12 - 1);
  for (const Bytes& bytes : {huge, cut}) {
    auto failed = decode_image_bytes(bytes, "a.png");
    ASSERT_FALSE(failed) << bytes.size();
    EXPECT_EQ(failed.error().text, en("thumb.image_decode_failed"));
  }
}

TEST_F(DecodeTest, PhotoshopDocumentsAreCheckedInOrder) {
  // Builds a document from the default PsdSpec with one edit applied, so each case departs from a
  // readable file in a single respect and the expected key points at one check.
  auto with = [](auto edit) {
    PsdSpec desc;
    edit(desc);
    return testing::psd_file(desc);
  };
  Bytes bad_signature = with([](PsdSpec&) {});
  bad_signature[0] = 'X';
  struct Case {
    const char* name;
    Bytes bytes;
    const char* path;
    const char* key;
  };
  // The .psd name sends every case to the Photoshop reader whatever the bytes, so a sound PNG
  // called A.PSD fails instead of decoding. The ZIP case passes the header checks and fails later,
  // inside the guarded reader.
  const Case cases[] = {
      {"short header", Bytes{'8', 'B', 'P', 'S', 0, 1}, "a.psd", "thumb.psd_invalid_header"},
      {"PSD name, other bytes", testing::png_file(testing::solid_image(2, 2, {})), "A.PSD",
       "thumb.psd_invalid_header"},
      {"bad signature", bad_signature, "a.psd", "thumb.psd_invalid_header"},
      {"version 2", with([](PsdSpec& s) { s.version = 2; }), "a.psd", "thumb.psd_invalid_header"},
      {"zero height", with([](PsdSpec& s) { s.height = 0; }), "a.psd", "thumb.psd_size_unsupported"},
      {"16-bit", with([](PsdSpec& s) { s.depth = 16; }), "a.psd", "thumb.psd_rgb_unsupported"},
      {"CMYK", with([](PsdSpec& s) { s.mode = 4; }), "a.psd", "thumb.psd_rgb_unsupported"},
      {"ZIP merged image", with([](PsdSpec& s) { s.compression = 2; }), "a.psd", "thumb.psd_safe_load_failed"},
  };
  for (const Case& c : cases) {
    auto image = decode_image_bytes(c.bytes, c.path);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().text, en(c.key)) << c.name;
  }
}

TEST_F(DecodeTest, PhotoshopSizeLimitIsInclusive) {
  // Only the header matters for the size check; the data behind it is missing.
  auto header = [](std::uint32_t w, std::uint32_t h) {
    // The first 14 of the 26 header bytes: signature, version 1, six reserved zeros, 3 channels.
    // Height is appended before width, then 8 bits per channel and mode 3 (RGB).
    Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    testing::put_be32(b, h);
    testing::put_be32(b, w);
    testing::put_be16(b, 8);
    testing::put_be16(b, 3);
    return b;
  };
  auto over = decode_image_bytes(header(10001, 10000), "a.psd");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, en("thumb.psd_size_unsupported"));
  auto at_limit = decode_image_bytes(header(10000, 10000), "a.psd");
  ASSERT_FALSE(at_limit);  // passes the size check, then the reader finds the data missing
  EXPECT_NE(at_limit.error().text, en("thumb.psd_size_unsupported"));
  // Missing data must be reported by the reader as an ordinary error, not end it abnormally and
  // surface as the guard's message.
  EXPECT_NE(at_limit.error().text, en("thumb.psd_safe_load_failed"));
}

TEST_F(DecodeTest, PhotoshopMergedImageIsCompositedOverWhite) {
  // Raw (0) and PackBits (1) channel data must give identical pixels.
  for (std::uint16_t compression : {0, 1}) {
    PsdSpec desc;
    desc.width = 3;
    desc.height = 2;
    desc.channels = 4;
    desc.compression = compression;
    desc.rgba = {0,  0,  0,  128,  // half-transparent black -> 127
                 10, 20, 30, 255,  // opaque keeps its colour
                 0,  0,  0,  0,    // transparent -> white
                 1,  2,  3,  255, 4, 5, 6, 255, 7, 8, 9, 255};
    // A name that says PNG: the 8BPS signature still picks the Photoshop road.
    auto image = decode_image_bytes(testing::psd_file(desc), "layered.png");
    ASSERT_TRUE(image) << image.error().describe();
    ASSERT_EQ(image->width, 3u);
    ASSERT_EQ(image->height, 2u);
    // Six pixels in row order, three bytes each, the alpha gone. The first is 0 x 128/255 + 255 x
    // 127/255 = 127.
    const std::vector<std::uint8_t> expected = {127, 127, 127, 10, 20, 30, 255, 255, 255,
                                                1,   2,   3,   4,  5,  6,  7,   8,   9};
    EXPECT_EQ(image->pixels, expected) << "compression " << compression;
  }
}

TEST_F(DecodeTest, TruncatedPhotoshopDataIsAReaderError) {
  PsdSpec desc;
  desc.compression = 1;
  Bytes psd = testing::psd_file(desc);
  // Takes the bytes from the end, so the header checks still pass and the failure comes from the
  // PackBits data of the merged image.
  psd.resize(psd.size() - 5);
  auto image = decode_image_bytes(psd, "a.psd");
  ASSERT_FALSE(image);
  // rfind with position 0 can match at the start alone, so this is a prefix test. The reader's own
  // text reaches the user here, without the general "thumb.image_decode_failed" around it.
  EXPECT_EQ(image.error().text.rfind("psd:", 0), 0u) << image.error().text;
}

}  // namespace
}  // namespace torvel
