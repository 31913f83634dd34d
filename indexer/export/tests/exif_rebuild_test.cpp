// The rebuilt EXIF block: photos exported from camera files of both byte orders read back with
// exiftool (no orientation, maker note or IFD1; GPS as in the source; the encoded size), the
// segment's place and form, and the cases that leave the JPEG without a block.
#include "indexer/export/exif_rebuild.h"

#include <gtest/gtest.h>

#include "indexer/export/export_run.h"
#include "indexer/export/tests/export_fixture.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using test::Bytes;
namespace fs = std::filesystem;
using nlohmann::json;

json group_tags(const json& tags, const std::string& group) {
  json out = json::object();
  for (const auto& [key, value] : tags.items()) {
    if (key.rfind(group + ":", 0) == 0) out[key] = value;
  }
  return out;
}

bool has_maker_note(const json& tags) {
  for (const auto& [key, value] : tags.items()) {
    if (key.find("MakerNote") != std::string::npos) return true;
  }
  return false;
}

TEST(ExportExif, CameraFilesOfEitherByteOrderExportWithACleanBlock) {
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "big-endian" : "little-endian");
    test::ExportLibrary lib;
    // 64 x 48 pixels shown upright as 48 x 64, stored turned a quarter more, exported at 32.
    lib.add_photo(1, "cam.jpg", test::camera_jpeg(test::halves(64, 48), big_endian), 48, 64, 90);
    const fs::path out = lib.root() / "out";
    ExportRequest request{lib.paths().library_db, {1}, out, 32, 90};
    auto result = run_export(request, ExportServices{});
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->failures.empty()) << result->failures[0];

    const Bytes file = test::read_file(out / "cam.jpg");
    ASSERT_GT(file.size(), 12u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
    EXPECT_EQ(Bytes(file.begin() + 6, file.begin() + 12), (Bytes{'E', 'x', 'i', 'f', 0, 0}));
    EXPECT_EQ(file[12], big_endian ? 'M' : 'I');
    EXPECT_EQ(test::jpeg_segments(file)[2].marker, 0xE0);  // the encoder's APP0 follows
    EXPECT_EQ(test::jpeg_size(file), (std::pair<std::uint32_t, std::uint32_t>{32, 24}));

    const json source = test::exiftool_tags(lib.media_dir() / "cam.jpg");
    const json copy = test::exiftool_tags(out / "cam.jpg");
    ASSERT_TRUE(source.is_object());
    ASSERT_TRUE(copy.is_object());
    EXPECT_EQ(source.value("IFD0:Orientation", 0), 6);  // the fixture is what it claims
    ASSERT_TRUE(has_maker_note(source));
    ASSERT_FALSE(group_tags(source, "IFD1").empty());

    EXPECT_EQ(copy.value("File:ExifByteOrder", ""), big_endian ? "MM" : "II");
    EXPECT_EQ(copy.value("IFD0:Orientation", 1), 1);
    EXPECT_EQ(copy.value("ExifIFD:ExifImageWidth", 0), 32);
    EXPECT_EQ(copy.value("ExifIFD:ExifImageHeight", 0), 24);
    EXPECT_FALSE(copy.contains("IFD0:ImageWidth"));
    EXPECT_EQ(copy.value("IFD0:Make", ""), "TestCam");
    EXPECT_EQ(copy.value("ExifIFD:DateTimeOriginal", ""), "2024:05:06 07:08:09");
    EXPECT_TRUE(group_tags(copy, "IFD1").empty());
    EXPECT_FALSE(has_maker_note(copy));
    const json gps = group_tags(copy, "GPS");
    EXPECT_FALSE(gps.empty());
    EXPECT_EQ(gps, group_tags(source, "GPS"));
    EXPECT_TRUE(copy.value("ExifTool:Warning", "").empty()) << copy.value("ExifTool:Warning", "");
  }
}

// A little-endian TIFF file holding only its size and one private UNDEFINED field of `n` bytes.
Bytes tiff_with_field(std::uint32_t n) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
  auto entry = [&b](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    for (std::uint32_t v : {std::uint32_t{tag} | std::uint32_t{type} << 16, count, value}) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
  };
  entry(0x0100, 4, 1, 8);
  entry(0x0101, 4, 1, 8);
  entry(0xC000, 7, n, 8 + 2 + 3 * 12 + 4);
  b.insert(b.end(), 4, 0);
  b.insert(b.end(), n, 0x33);
  return b;
}

// A JPEG whose little-endian EXIF holds the camera's make, a date in the Exif directory and, in
// both directories, a private field of type `type` with one value: for the IFD type, the offset of
// a small directory of its own.
Bytes jpeg_with_private_fields(const Bytes& plain, std::uint16_t type) {
  Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&t](std::uint16_t v) {
    for (int i = 0; i < 2; ++i) t.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u32 = [&t](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) t.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag), u16(type), u32(count), u32(value);
  };
  // IFD0 at 8 (42 bytes), the Exif directory at 50 (30 bytes), the date at 80, the private one at 100.
  u16(3);
  entry(0x010F, 2, 4, 0x006D6143);  // "Cam"
  entry(0x8769, 4, 1, 50);
  entry(0xC000, type, 1, 100);
  u32(0);
  u16(2);
  entry(0x9003, 2, 20, 80);
  entry(0xC001, type, 1, 100);
  u32(0);
  for (char c : std::string("2024:05:06 07:08:09")) t.push_back(static_cast<std::uint8_t>(c));
  t.push_back(0);
  u16(1);
  entry(0x0001, 3, 1, 7);
  u32(0);
  return test::with_exif_segment(plain, t);
}

// The copy of a source whose private fields are of `type` keeps every other field and none of those.
void expect_private_fields_left_out(std::uint16_t type) {
  test::ExportLibrary lib;
  const Bytes jpeg = test::jpeg_of(test::halves(16, 16));
  const fs::path source = lib.media_dir() / "private.jpg";
  test::write_file(source, jpeg_with_private_fields(jpeg, type));
  const fs::path out = lib.media_dir() / "out.jpg";
  test::write_file(out, rebuild_exif_app1(jpeg, source, 16, 16));
  const json copy = test::exiftool_tags(out);
  ASSERT_TRUE(copy.is_object());
  EXPECT_EQ(copy.value("IFD0:Make", ""), "Cam");
  EXPECT_EQ(copy.value("ExifIFD:DateTimeOriginal", ""), "2024:05:06 07:08:09");
  EXPECT_EQ(copy.value("ExifIFD:ExifImageWidth", 0), 16);
  EXPECT_TRUE(copy.value("ExifTool:Warning", "").empty()) << copy.value("ExifTool:Warning", "");
  const std::optional<ExifFields> kept = exported_exif_fields(out, 16, 16);
  ASSERT_TRUE(kept);
  for (const auto* dir : {&kept->ifd0, &kept->exif}) {
    for (const TiffField& f : *dir) EXPECT_TRUE(f.tag < 0xC000) << std::hex << f.tag;
  }
}

// Such a field's value is an offset into the source's block, which means nothing in the new one:
// the field stays behind and every other field goes out.
TEST(ExportExif, AFieldOfTheIfdTypeIsLeftOutAndTheRestKept) { expect_private_fields_left_out(13); }

// A type the writer cannot lay out: BigTIFF's eight-byte integers and offsets, and numbers no TIFF
// type has. Only that field is lost.
TEST(ExportExif, AFieldOfATypeTheWriterDoesNotKnowIsLeftOutAndTheRestKept) {
  for (std::uint16_t type : {0, 16, 17, 18, 99, 0xFFFF}) {
    SCOPED_TRACE(type);
    expect_private_fields_left_out(type);
  }
}

TEST(ExportExif, NoBlockWhereNoneCanBeBuilt) {
  test::ExportLibrary lib;
  const Bytes jpeg = test::jpeg_of(test::halves(16, 16));
  const fs::path plain = lib.media_dir() / "plain.jpg";
  test::write_file(plain, jpeg);
  EXPECT_EQ(rebuild_exif_app1(jpeg, plain, 16, 16), jpeg);
  EXPECT_EQ(rebuild_exif_app1(jpeg, lib.media_dir() / "missing.jpg", 16, 16), jpeg);
  const fs::path garbage = lib.media_dir() / "garbage.jpg";
  test::write_file(garbage, Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0});
  EXPECT_EQ(rebuild_exif_app1(jpeg, garbage, 16, 16), jpeg);

  // The block kept: IFD0 (private field and Exif pointer) 30 bytes and the field, the Exif
  // directory with the two sizes 30, the header 8, "Exif\0\0" 6: 74 bytes beside the field.
  const fs::path fits = lib.media_dir() / "fits.tif";
  test::write_file(fits, tiff_with_field(65458));
  const Bytes with = rebuild_exif_app1(jpeg, fits, 16, 16);
  ASSERT_EQ(with.size(), jpeg.size() + 2 + 2 + 65532);
  EXPECT_EQ(Bytes(with.begin(), with.begin() + 6), (Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFE}));
  EXPECT_EQ(Bytes(with.begin() + 4 + 65534, with.end()), Bytes(jpeg.begin() + 2, jpeg.end()));
  const fs::path too_big = lib.media_dir() / "big.tif";
  test::write_file(too_big, tiff_with_field(65460));
  EXPECT_EQ(rebuild_exif_app1(jpeg, too_big, 16, 16), jpeg);
  EXPECT_EQ(rebuild_exif_app1(Bytes{0x00, 0x01, 0x02}, fits, 16, 16), (Bytes{0x00, 0x01, 0x02}));
}

TEST(ExportExif, WriterRefusesFieldsItCannotLayOut) {
  ExifFields fields;
  fields.ifd0.push_back({0x010F, 2, 4, {'A', 'B', 'C', 0}});
  EXPECT_TRUE(write_tiff_block(fields));
  fields.ifd0.push_back({0x0110, 19, 1, {0}});  // no such type
  EXPECT_FALSE(write_tiff_block(fields));
  fields.ifd0.back() = {0x0110, 3, 3, {0, 1, 0, 2}};  // three SHORTs in four bytes
  EXPECT_FALSE(write_tiff_block(fields));
  fields.ifd0.back() = {0x0110, 13, 1, {8, 0, 0, 0}};  // an offset into the source's block
  EXPECT_FALSE(write_tiff_block(fields));
}

}  // namespace
}  // namespace torvel
