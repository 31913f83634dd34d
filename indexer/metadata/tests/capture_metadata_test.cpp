/*
 * Feeds hand-built bytes to the metadata readers and compares each record with values worked out
 * by hand. The early tests call date parsing, capture-time rules and the JPEG and TIFF paths
 * directly, while the later ones go through read_file_metadata on files made by write_temp, with
 * false for photos and true for videos. A path under /nonexistent means the answer has to come
 * from the bytes passed in, because no file can be opened. Damaged input is cut or patched from a
 * well-formed block, so one known fault is tested at a time. The AVI writers sit next to their
 * test; the other formats come from the shared fixtures.
 */
#include <gtest/gtest.h>

#include "indexer/exif/exif_reader.h"
#include "indexer/metadata/capture_metadata.h"
#include "indexer/metadata/image_header.h"
#include "indexer/metadata/jpeg_metadata.h"
#include "indexer/metadata/tests/fixtures.h"

namespace torvel {
namespace {

using namespace torvel::testing;

constexpr std::int64_t k20240501_102030 = 1714558830000;  // 2024-05-01 10:20:30 counted as UTC

// The accepted form is a fixed 19-character layout with colons in the date and a space before the
// time. Field ranges are checked against the calendar: 29 February passes in 2024 but not in 2023,
// and hour 24 and minute 60 are refused. All-zero and blank dates, which are fillers for an
// unknown time, must give no value and not an early timestamp.
TEST(ExifDateTime, ParsesOnlyValidDatesAndTimes) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"2024:05:01 10:20:30", k20240501_102030},
      {"2024:05:01 10:20:30.123+09:00", k20240501_102030},  // later characters ignored
      {"2024:02:29 00:00:00", 1709164800000},
      {"2023:02:29 00:00:00", std::nullopt},
      {"2023:02:30 10:00:00", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"2024:13:01 00:00:00", std::nullopt},
      {"2024:05:01 24:00:00", std::nullopt},
      {"2024:05:01 10:60:00", std::nullopt},
      {"2024-05-01 10:20:30", std::nullopt},
      {"2024:05:01T10:20:30", std::nullopt},
      {"2024:05:01 10:20:3", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_exif_datetime(c.text), c.ms) << c.text;
}

// Offsets come in as seconds and are stored as minutes: -(3 * 3600 + 1800) = -12600 s becomes
// -210. Noon on 2 January 1904 is still treated as an unset clock, while midnight on 3 January is
// a real time, so the cutoff lies between those two.
TEST(CaptureTime, OffsetsAndTheZeroDatesOf1904) {
  struct Case {
    std::string when;
    std::optional<std::int32_t> offset_s;
    bool kept;
    std::optional<std::int32_t> tz;
  };
  const Case cases[] = {
      {"2024:05:01 10:20:30", 9 * 3600, true, 540},
      {"2024:05:01 10:20:30", -(3 * 3600 + 1800), true, -210},
      {"2024:05:01 10:20:30", std::nullopt, true, std::nullopt},
      {"2024:05:01 10:20:30", 59, true, 0},  // truncated towards zero
      {"1904:01:01 00:00:00", 0, false, std::nullopt},
      {"1904:01:02 12:00:00", std::nullopt, false, std::nullopt},
      {"1904:01:03 00:00:00", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    FileMetadata m;
    // The 77 is a leftover that must be overwritten. Without it, a function that left the field
    // untouched when the offset is missing or the date is dropped would still pass.
    m.tz_offset_min = 77;
    // The parse result is dereferenced unchecked, so each date in the table has to be one that
    // parse_exif_datetime accepts.
    capture_time_from_exif({*parse_exif_datetime(c.when), c.offset_s}, m);
    EXPECT_EQ(m.taken_at.has_value(), c.kept) << c.when;
    if (c.kept) {
      EXPECT_EQ(*m.taken_at, *parse_exif_datetime(c.when));
    }
    EXPECT_EQ(m.tz_offset_min, c.tz) << c.when;
  }
  // Beyond year 9999 (a garbage container time) counts as absent.
  FileMetadata far;
  // 253402300800000 ms is 10000-01-01 00:00:00 UTC, the first moment outside the four-digit years.
  capture_time_from_exif({253402300800000, 0}, far);
  EXPECT_FALSE(far.taken_at);
}

// A JPEG with the main fields, a 160 x 120 EXIF thumbnail and orientation `orientation`.
Bytes camera_jpeg(std::uint16_t orientation, const Bytes& thumbnail) {
  // The tags are spread over the directories as a camera does it, so the readers must follow the
  // sub-directory pointers to find the date and the position.
  TiffSpec desc;
  // The 2020 date in 0x0132 is a decoy: the tests expect the 2024 date of 0x9003 to win. The
  // spaces around the model check trimming.
  desc.ifd0 = {ascii(0x010F, "Acme"), ascii(0x0110, "  Cam One  "), u16(0x0112, orientation),
               ascii(0x0132, "2020:01:01 00:00:00")};
  desc.exif = {ascii(0x9003, "2024:05:01 10:20:30"), ascii(0x9011, "+09:00")};
  // Degrees, minutes and seconds as fractions: 35 + 41/60 + 22.2/3600 = 35.6895 and 139 + 41/60 +
  // 30.12/3600 = 139.6917.
  desc.gps = {ascii(1, "N"), rationals(2, {{35, 1}, {41, 1}, {222, 10}}), ascii(3, "E"),
              rationals(4, {{139, 1}, {41, 1}, {3012, 100}})};
  // Compression 6 marks the picture described by IFD 1 as a JPEG.
  desc.ifd1 = {u16(0x0103, 6)};
  desc.thumbnail = thumbnail;
  // The main picture is smaller than the 160 x 120 thumbnail, so a size taken from the wrong frame
  // header would show up at once.
  return jpeg_with_exif(encode_jpeg(64, 48), tiff_block(desc));
}

TEST(JpegMetadata, ReadsFieldsThumbnailAndDisplaySizeFromTheHead) {
  const Bytes thumb = encode_jpeg(160, 120);
  const Bytes file = camera_jpeg(6, thumb);
  // The whole file is passed as the head and the path does not exist, so no field can come from a
  // second read.
  auto m = read_jpeg_metadata("/nonexistent/a.jpg", file);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->taken_at, k20240501_102030);
  EXPECT_FALSE(m->tz_offset_min);  // the JPEG path never yields an offset
  ASSERT_TRUE(m->gps);
  EXPECT_NEAR(m->gps->lat, 35.6895, 1e-12);
  EXPECT_NEAR(m->gps->lon, 139.6917, 1e-12);
  EXPECT_EQ(m->camera, "Cam One");
  EXPECT_EQ(m->orientation, 6);
  EXPECT_EQ(m->width, 48u);  // stored 64 x 48, displayed upright
  EXPECT_EQ(m->height, 64u);
  ASSERT_TRUE(m->embedded_thumbnail);
  // The thumbnail must be the exact bytes that were embedded, not a decoded or re-encoded copy.
  EXPECT_EQ(*m->embedded_thumbnail, thumb);

  // The same bytes now go through the job wrapper, which takes folder and name separately and also
  // decodes the embedded preview.
  auto job = jpeg_head_job("/photos/2024", "a.jpg", HeadRead(file));
  ASSERT_TRUE(job.metadata);
  ASSERT_TRUE(job.quick_thumb);
  // The 160x120 preview decodes enlarged at 13/8 (the smallest DCT factor reaching 256), fits
  // into 256x192, and is turned like the photo.
  EXPECT_EQ(job.quick_thumb->width, 192u);
  // In numbers: 160 x 13/8 = 260 and 120 x 13/8 = 195, which scales down to 256 x 192. A factor of
  // 12/8 would reach just 240. Orientation 6 then swaps the sides to 192 x 256.
  EXPECT_EQ(job.quick_thumb->height, 256u);
  // The folder text is the last component of the folder path; the root, which has none, gives "/"
  // in a later test.
  EXPECT_EQ(job.folder_text, "2024");
  EXPECT_EQ(job.metadata_bytes_read, file.size());
}

// EXIF defines orientations 1 to 8. A value outside that range is reported as read but must not
// swap the sides, so the width stays 64. The empty thumbnail also means that IFD 1 gets no offset
// and length entries.
TEST(JpegMetadata, OrientationNineIsKeptAndNotSwapped) {
  auto m = read_jpeg_metadata("/nonexistent/a.jpg", camera_jpeg(9, {}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->orientation, 9);
  EXPECT_EQ(m->width, 64u);
  EXPECT_FALSE(m->embedded_thumbnail);
}

// A thumbnail range that fails its checks must cost the thumbnail alone. Each round builds a
// well-formed block, rewrites the offset and length entries in place and then expects the camera
// name to survive.
TEST(JpegMetadata, UnsoundThumbnailRangesGiveNoThumbnail) {
  const Bytes good = encode_jpeg(16, 16);
  struct Case {
    const char* name;
    // This is added to the offset that tiff_block wrote, in 32-bit arithmetic that wraps; 0 leaves
    // the offset alone. The length below replaces the written one outright.
    std::uint32_t offset_delta;
    std::uint32_t length;
    Bytes thumb;
  };
  Bytes not_jpeg = good;
  // The first two bytes stay FF D8, so this case shows that the third byte of the signature is
  // checked too.
  not_jpeg[2] = 0x00;
  // The thumbnail is the last thing in the block, so a length of its size plus 1 ends exactly one
  // byte past the end. A length of 2 is in range but cannot hold the three signature bytes.
  for (const auto& c :
       {Case{"past the block", 0, std::uint32_t(good.size() + 1), good},
        Case{"offset plus length overflows", 0xFFFFFFF0u, 0x20, good},
        Case{"not FF D8 FF", 0, std::uint32_t(good.size()), not_jpeg}, Case{"shorter than 3", 0, 2, good}}) {
    TiffSpec desc;
    desc.ifd0 = {ascii(0x0110, "Cam")};
    desc.thumbnail = c.thumb;
    Bytes tiff = tiff_block(desc);
    // Patch the two IFD 1 entries written for the thumbnail: offset (0x0201) and length (0x0202).
    for (std::size_t i = 8; i + 12 <= tiff.size(); i += 2) {
      // Matches a directory entry by its little-endian tag 0x0201 and type 4 (a 32-bit integer);
      // the value sits 8 bytes into the 12-byte entry. Stepping by two is enough because
      // tiff_block pads values so that directories start at even offsets.
      if (tiff[i] == 0x01 && tiff[i + 1] == 0x02 && tiff[i + 2] == 4) {
        std::uint32_t off = tiff[i + 8] | tiff[i + 9] << 8 | tiff[i + 10] << 16 | tiff[i + 11] << 24;
        off += c.offset_delta;
        for (int k = 0; k < 4; ++k) tiff[i + 8 + k] = std::uint8_t(off >> (8 * k));
      }
      if (tiff[i] == 0x02 && tiff[i + 1] == 0x02 && tiff[i + 2] == 4)
        for (int k = 0; k < 4; ++k) tiff[i + 8 + k] = std::uint8_t(c.length >> (8 * k));
    }
    // The outer picture is a different, intact JPEG, so a failure can only come from the patched
    // block.
    auto m = read_jpeg_metadata("/nonexistent/a.jpg", jpeg_with_exif(encode_jpeg(8, 8), tiff));
    ASSERT_TRUE(m) << c.name;
    EXPECT_FALSE(m->embedded_thumbnail) << c.name;
    EXPECT_EQ(m->camera, "Cam") << c.name;
  }
}

// A JPEG without EXIF is still a good record with orientation 1, but one whose size cannot be
// found is an error. The job wrapper passes such errors on in its metadata field.
TEST(JpegMetadata, HeadsWithoutExifOrSize) {
  auto plain = read_jpeg_metadata("/nonexistent/a.jpg", encode_jpeg(30, 20));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->orientation, 1);
  EXPECT_EQ(plain->width, 30u);
  EXPECT_FALSE(plain->taken_at);

  Bytes truncated = encode_jpeg(30, 20);
  truncated.resize(20);  // cut inside the quantisation tables, before the frame header
  // The path does not exist, so the missing frame header cannot be looked up in the file either
  // and the read has to fail.
  auto cut = read_jpeg_metadata("/nonexistent/a.jpg", truncated);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "image size");

  // Two bytes are too few: the signature check needs FF D8 FF. The next case shows that a PNG head
  // gets the same message here, as this function handles JPEG alone.
  EXPECT_EQ(jpeg_head_job("/p", "a.jpg", HeadRead(Bytes{0xFF, 0xD8})).metadata.error(), "not a JPEG header");
  EXPECT_EQ(jpeg_head_job("/p", "a.png", HeadRead(Bytes{0x89, 'P', 'N'})).metadata.error(), "not a JPEG header");
  // A HeadRead made from a string stands for a failed read. Its message must arrive unchanged,
  // with zero bytes counted as read.
  auto failed = jpeg_head_job("/", "a.jpg", HeadRead(std::string("No such file or directory")));
  EXPECT_EQ(failed.metadata.error(), "No such file or directory");
  EXPECT_EQ(failed.metadata_bytes_read, 0u);
  EXPECT_EQ(failed.folder_text, "/");
}

TEST(JpegMetadata, FrameBeyondTheHeadIsMeasuredFromTheFile) {
  // A 200 KiB APP2 segment in front of the frame header pushes it past the 128 KiB head.
  const Bytes body = encode_jpeg(40, 30);
  Bytes file = {0xFF, 0xD8};
  for (int i = 0; i < 4; ++i) {
    // A segment's length field counts its own two bytes, so FF FF is followed by 65533 bytes of
    // payload. With the marker that is 65537 bytes a segment, or 262148 for the four.
    file.insert(file.end(), {0xFF, 0xE2, 0xFF, 0xFF});
    file.insert(file.end(), 0xFFFF - 2, 0);
  }
  // The start marker is already in the file, so the first two bytes of the encoded picture are
  // left out.
  file.insert(file.end(), body.begin() + 2, body.end());
  const auto path = write_temp("far-frame.jpg", file);
  // The cut at 131072 falls inside the second APP2 segment. The reader has to skip by segment
  // lengths in the real file to reach the frame header, which is why the path exists in this test.
  const Bytes head(file.begin(), file.begin() + 131072);
  auto m = read_jpeg_metadata(path, head);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->width, 40u);
  EXPECT_EQ(m->height, 30u);
}

// Covers how tag values turn into record fields, without a JPEG around the block. A position needs
// both references and usable fractions, and a camera name is trimmed, dropped when blank and has
// its non-ASCII bytes written as \x escapes.
TEST(ApplyExifFields, GpsCameraAndDateRules) {
  struct Case {
    const char* name;
    std::vector<Tag> gps;
    std::vector<Tag> ifd0;
    std::optional<GpsPosition> want_gps;
    std::optional<std::string> want_camera;
  };
  // 10 degrees 30 minutes is 10.5 and 20 degrees 15 minutes is 20.25; the S and W references make
  // both negative.
  const std::vector<Tag> south_west = {ascii(1, "S"), rationals(2, {{10, 1}, {30, 1}, {0, 1}}), ascii(3, "W"),
                                       rationals(4, {{20, 1}, {15, 1}, {0, 1}})};
  // Only an exact "S" or "W" negates: the lower-case "s" and the doubled "WW" leave 10 and 20
  // positive. A position of (0, 0) counts as unset, since devices without a fix write zeros.
  const Case cases[] = {
      {"south and west negate", south_west, {ascii(0x0110, " Cam ")}, GpsPosition{-10.5, -20.25}, "Cam"},
      {"exactly (0, 0) is no position",
       {ascii(1, "N"), rationals(2, {{0, 1}, {0, 1}, {0, 1}}), ascii(3, "E"),
        rationals(4, {{0, 1}, {0, 1}, {0, 1}})},
       {ascii(0x0110, "   ")},
       std::nullopt,
       std::nullopt},
      {"missing reference tag",
       {rationals(2, {{10, 1}, {0, 1}, {0, 1}}), ascii(3, "E"), rationals(4, {{20, 1}, {0, 1}, {0, 1}})},
       {},
       std::nullopt,
       std::nullopt},
      {"zero denominator",
       {ascii(1, "N"), rationals(2, {{10, 0}, {0, 1}, {0, 1}}), ascii(3, "E"),
        rationals(4, {{20, 1}, {0, 1}, {0, 1}})},
       {},
       std::nullopt,
       std::nullopt},
      {"reference other than S stays positive",
       {ascii(1, "s"), rationals(2, {{10, 1}, {0, 1}, {0, 1}}), ascii(3, "WW"),
        rationals(4, {{20, 1}, {0, 1}, {0, 1}})},
       {ascii(0x0110, "Caf\xc3\xa9")},
       GpsPosition{10, 20},
       "Caf\\xc3\\xa9"},
  };
  for (const auto& c : cases) {
    TiffSpec desc;
    desc.ifd0 = c.ifd0;
    desc.ifd0.push_back(ascii(0x0132, "2023:02:30 10:00:00"));  // invalid: no capture time
    desc.gps = c.gps;
    auto exif = parse_tiff_block(tiff_block(desc));
    ASSERT_TRUE(exif) << c.name;
    FileMetadata m;
    // Old values are planted so that the cases expecting nothing prove that the fields are
    // cleared, not merely left unset.
    m.gps = GpsPosition{1, 1};
    m.camera = "old";
    apply_exif_fields(*exif, m);
    EXPECT_EQ(m.gps, c.want_gps) << c.name;
    EXPECT_EQ(m.camera, c.want_camera) << c.name;
    EXPECT_FALSE(m.taken_at) << c.name;
  }
}

// Each part copies the same good block and spoils one place in it. The parser should lose as
// little as possible: it fails as a whole when IFD 0 cannot be reached, but a single bad value
// costs that value alone.
TEST(ExifWalker, DamagedBlocksGiveFewerTagsNeverAReadOutside) {
  TiffSpec desc;
  // The model name is longer than four bytes and so is stored outside its entry, behind an offset,
  // while the orientation fits inside its entry. The spoiled offset further down depends on this
  // difference.
  desc.ifd0 = {ascii(0x0110, "A long model name"), u16(0x0112, 3)};
  desc.ifd1 = {u16(0x0103, 6)};
  const Bytes good = tiff_block(desc);
  // IFD 1 pointing back at IFD 0: the loop ends the walk.
  Bytes loop = good;
  // The link to the next directory follows the 8-byte header, the 2-byte count and two 12-byte
  // entries, at 34. Adding a tag to ifd0 above moves it.
  const std::size_t next_at = 8 + 2 + 2 * 12;
  // Writes the little-endian value 8, the position of IFD 0 itself.
  for (int k = 0; k < 4; ++k) loop[next_at + k] = k == 0 ? 8 : 0;
  auto looped = parse_tiff_block(loop);
  ASSERT_TRUE(looped);
  EXPECT_TRUE(looped->find(TagGroup::Tiff, 0x0110));
  // A value offset past the end drops that value only.
  Bytes past = good;
  // Byte 18 begins the value slot of the first entry. Setting its two low bytes to F0 FF makes the
  // offset 65520, far beyond this small block.
  past[8 + 2 + 8] = 0xF0;
  past[8 + 2 + 9] = 0xFF;
  auto dropped = parse_tiff_block(past);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(dropped->find(TagGroup::Tiff, 0x0110));
  EXPECT_TRUE(dropped->find(TagGroup::Tiff, 0x0112));
  // A huge entry count on a short block keeps the entries that fit.
  Bytes huge = good;
  // The count becomes 65535, which would need 786420 bytes of entries.
  huge[8] = 0xFF;
  huge[9] = 0xFF;
  EXPECT_TRUE(parse_tiff_block(huge));
  // IFD 0 past the end, and every truncation of the block, never crash.
  Bytes far = good;
  // With the two middle bytes still zero, the offset of IFD 0 becomes 0x7F0000FF.
  far[4] = 0xFF;
  far[7] = 0x7F;
  EXPECT_FALSE(parse_tiff_block(far));
  // The results are ignored on purpose, because a prefix may parse or fail. The loop checks that
  // no length, starting with an empty span, brings the parser down, and it tells most when run
  // with a memory checker.
  for (std::size_t n = 0; n < good.size(); ++n) (void)parse_tiff_block(std::span(good).first(n));
}

// Sizes are read from the first bytes of each format, with the byte order and field order that
// format uses. TGA has no signature at its start, so the extension decides: the same 18 bytes give
// 320 x 240 as .TGA and nothing as .dat.
TEST(ImageDimensions, HeadersAndTheExtensionRule) {
  struct Case {
    std::string name;
    Bytes head;
    std::optional<PixelSize> size;
  };
  Bytes tga(18, 0);
  // Width and height are little-endian 16-bit fields at 12 and 14: 0x0140 is 320 and 0x00F0 is
  // 240.
  tga[12] = 0x40;
  tga[13] = 0x01;
  tga[14] = 0xF0;  // 320 x 240
  Bytes tga_zero = tga;
  // A zero side counts as no size, even with the right extension.
  tga_zero[12] = tga_zero[13] = 0;
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 20, 0, 0, 0, 0};
  Bytes bmp(30, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[14] = 40;
  bmp[18] = 7;
  // The four height bytes form 0xFFFFFFFB, which is -5 as a signed number. The sign gives the row
  // order, so the size is 5.
  bmp[22] = 0xFB;
  bmp[23] = 0xFF;
  bmp[24] = 0xFF;
  bmp[25] = 0xFF;
  // The extended header stores each side less one in 24 bits, so 99 and 49 mean 100 x 50.
  Bytes webp = cat({Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'}, Bytes(8, 0),
                    Bytes{99, 0, 0, 49, 0, 0}});
  // PSD puts the height before the width, both big-endian: 600 then 800 reads as 800 x 600.
  Bytes psd = cat({Bytes{'8', 'B', 'P', 'S', 0, 1}, Bytes(8, 0), be32(600), be32(800), Bytes{0, 8, 0, 3}});
  const Case cases[] = {
      {"a.png", png_with_exif(12, 34, {}), PixelSize{12, 34}},
      {"a.gif", gif, PixelSize{10, 20}},
      {"a.bmp", bmp, PixelSize{7, 5}},  // negative height: top-down
      {"a.webp", webp, PixelSize{100, 50}},
      {"a.psd", psd, PixelSize{800, 600}},
      {"a.TGA", tga, PixelSize{320, 240}},
      {"a.tga", tga_zero, std::nullopt},
      {"a.dat", tga, std::nullopt},
      {"a.jpg", Bytes{0xFF, 0xD8, 0xFF}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_dimensions("/nonexistent/" + c.name, c.head), c.size) << c.name;
}

// Runs photos through the full path from a file on disk, including which date tag wins when
// several or few are present and which reader a file's first bytes select.
TEST(PhotoMetadata, PngWithAndWithoutExif) {
  auto plain_path = write_temp("plain.png", png_with_exif(640, 480, {}));
  auto plain = read_file_metadata(plain_path, false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->orientation, 1);
  EXPECT_EQ(plain->width, 640u);
  EXPECT_FALSE(plain->taken_at);

  // The container parser pairs DateTimeOriginal with OffsetTimeOriginal.
  TiffSpec desc;
  desc.ifd0 = {ascii(0x0110, " Phone\t"), u16(0x0112, 8)};
  desc.exif = {ascii(0x9003, "2024:05:01 10:20:30"), ascii(0x9011, "-03:30")};
  auto with_path = write_temp("exif.png", png_with_exif(640, 480, tiff_block(desc)));
  auto with = read_file_metadata(with_path, false);
  ASSERT_TRUE(with) << with.error();
  // The capture time is the wall clock counted as UTC and is not shifted by the offset. It equals
  // the JPEG result, and the -03:30 is kept apart as -210 minutes.
  EXPECT_EQ(with->taken_at, k20240501_102030);
  EXPECT_EQ(with->tz_offset_min, -210);
  EXPECT_EQ(with->camera, "Phone");
  // Orientation 8 is a quarter turn, so the stored 640 x 480 is reported as 480 x 640.
  EXPECT_EQ(with->width, 480u);
  EXPECT_EQ(with->height, 640u);

  // Only DateTime (0x0132): the first pass finds nothing, the second pass takes it.
  TiffSpec only_dt;
  only_dt.ifd0 = {ascii(0x0132, "2024:05:01 10:20:30")};
  auto dt = read_file_metadata(write_temp("dt.png", png_with_exif(2, 2, tiff_block(only_dt))), false);
  ASSERT_TRUE(dt);
  EXPECT_EQ(dt->taken_at, k20240501_102030);
  EXPECT_FALSE(dt->tz_offset_min);

  // DateTimeDigitized alone is taken by the first pass.
  TiffSpec digitized;
  digitized.exif = {ascii(0x9004, "2024:05:01 10:20:30"), ascii(0x9012, "+09:00")};
  auto dg = read_file_metadata(write_temp("dg.png", png_with_exif(2, 2, tiff_block(digitized))), false);
  ASSERT_TRUE(dg);
  // 0x9012 is the offset that belongs to 0x9004, so +09:00 gives 540.
  EXPECT_EQ(dg->tz_offset_min, 540);

  // A file that begins like a JPEG takes the JPEG path whatever its name.
  auto disguised = read_file_metadata(write_temp("jpeg.png", encode_jpeg(5, 6)), false);
  ASSERT_TRUE(disguised);
  EXPECT_EQ(disguised->width, 5u);

  auto missing = read_file_metadata("/nonexistent/x.png", false);
  EXPECT_FALSE(missing);
}

TEST(VideoMetadata, MovieHeaderTrackAndErrors) {
  // 2024-05-01 10:20:30 UTC in seconds since 1904.
  const std::uint32_t created = std::uint32_t(k20240501_102030 / 1000 + 2082844800);
  auto m = read_file_metadata(write_temp("a.mp4", mp4(created, 600, 6300, 1920, 1080)), true);
  ASSERT_TRUE(m) << m.error();
  // Duration is counted in timescale units: 6300 / 600 = 10.5 s.
  EXPECT_EQ(m->duration_ms, 10500u);
  EXPECT_EQ(m->width, 1920u);
  EXPECT_EQ(m->height, 1080u);
  EXPECT_EQ(m->taken_at, k20240501_102030);
  EXPECT_EQ(m->orientation, 1);

  auto zero = read_file_metadata(write_temp("zero.mp4", mp4(0, 1000, 2000, 640, 480)), true);
  ASSERT_TRUE(zero);
  // A creation time of zero would be 1904-01-01, the value of an unset field, and so must give no
  // capture time.
  EXPECT_FALSE(zero->taken_at);
  EXPECT_EQ(zero->duration_ms, 2000u);

  // Location and model from QuickTime user data; an empty model is kept as empty.
  const std::string xyz = "+35.6895+139.6917/";
  // These text boxes hold a 16-bit text length, a 16-bit language code and then the text. The
  // second box has length 0.
  Bytes udta = box(
      "udta", cat({box("\xa9xyz", cat({be16(std::uint16_t(xyz.size())), be16(0), Bytes(xyz.begin(), xyz.end())})),
                   box("\xa9mod", cat({be16(0), be16(0)}))}));
  auto q = read_file_metadata(write_temp("q.mov", mp4(created, 600, 600, 4, 4, udta)), true);
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->gps);
  EXPECT_NEAR(q->gps->lat, 35.6895, 1e-6);
  EXPECT_NEAR(q->gps->lon, 139.6917, 1e-6);
  // An empty string and not a missing value, unlike a blank EXIF model, which is dropped.
  EXPECT_EQ(q->camera, "");

  // 64 bytes of 7 match no container signature; the video flag alone does not make a file a movie.
  auto unknown = read_file_metadata(write_temp("x.bin", Bytes(64, 7)), true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unsupported container");
  // Every truncation of a movie is an error or a record, never a crash.
  const Bytes movie = mp4(created, 600, 6300, 1920, 1080, udta);
  for (std::size_t n = 0; n < movie.size(); n += 3) (void)track_info_from_bytes(std::span(movie).first(n));
}

TEST(VideoMetadata, MatroskaInfoAndTracks) {
  // DateUTC: 2024-05-01 10:20:30 UTC in nanoseconds since 2001-01-01.
  const std::int64_t ns = (k20240501_102030 - 978307200000) * 1000000;
  Bytes duration = {0x40, 0xC3, 0x88, 0x00, 0x00, 0x00, 0x00, 0x00};  // 10000.0 (double)
  // The timestamp scale of 1000000 ns makes one tick a millisecond, so a duration of 10000.0 ticks
  // is 10000 ms.
  Bytes info =
      ebml(0x1549A966,
           cat({ebml_uint(0x2AD7B1, 1000000), ebml(0x4489, duration), ebml_uint(0x4461, std::uint64_t(ns))}));
  // Track type 1 is video; the pixel sizes are nested one level deeper, in the track's video
  // element.
  Bytes tracks =
      ebml(0x1654AE6B,
           ebml(0xAE, cat({ebml_uint(0x83, 1), ebml(0xE0, cat({ebml_uint(0xB0, 1280), ebml_uint(0xBA, 720)}))})));
  Bytes file =
      cat({ebml(0x1A45DFA3, ebml(0x4282, Bytes{'w', 'e', 'b', 'm'})), ebml(0x18538067, cat({info, tracks}))});
  auto m = read_file_metadata(write_temp("a.mkv", file), true);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->width, 1280u);
  EXPECT_EQ(m->height, 720u);
  EXPECT_EQ(m->duration_ms, 10000u);
  EXPECT_EQ(m->taken_at, k20240501_102030);
  // The date in this container is defined as UTC, so the offset is a known 0 and not absent.
  EXPECT_EQ(m->tz_offset_min, 0);
  for (std::size_t n = 0; n < file.size(); ++n) (void)track_info_from_bytes(std::span(file).first(n));
}

// A RIFF chunk, a LIST and little-endian fields, for AVI header lists.
Bytes le32(std::uint32_t v) {
  return {Bytes::value_type(v), Bytes::value_type(v >> 8), Bytes::value_type(v >> 16), Bytes::value_type(v >> 24)};
}
Bytes riff_chunk(const char* id, const Bytes& data) {
  Bytes out(id, id + 4);
  out = cat({out, le32(std::uint32_t(data.size())), data});
  // RIFF pads a chunk of odd length to an even one, and the size field written above leaves the
  // pad byte out.
  if (data.size() % 2) out.push_back(0);
  return out;
}
Bytes riff_list(const char* type, const Bytes& chunks) {
  // The four-character list type is part of the payload, so the LIST size counts it.
  return riff_chunk("LIST", cat({Bytes(type, type + 4), chunks}));
}
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// The main header: frame time in microseconds, frames, and its own picture size.
Bytes avih(std::uint32_t frame_us, std::uint32_t frames, std::uint32_t w, std::uint32_t h) {
  // The zero runs keep the fields at their fixed places: frames at 16, width at 32 and height at
  // 36, in a header of 56 bytes.
  return riff_chunk("avih",
                    cat({le32(frame_us), zeros(12), le32(frames), zeros(12), le32(w), le32(h), zeros(16)}));
}
// A stream list: its header (type, scale, rate, length) and, for video, its BITMAPINFOHEADER.
Bytes strl(const char* type, std::uint32_t scale, std::uint32_t rate, std::uint32_t length, std::int32_t w,
           std::int32_t h) {
  // Scale lands at 20, rate at 24 and length at 32 of the 56-byte header. A stream lasts length x
  // scale / rate seconds.
  Bytes strh = riff_chunk(
      "strh", cat({Bytes(type, type + 4), zeros(16), le32(scale), le32(rate), zeros(4), le32(length), zeros(20)}));
  // Written for sound streams as well, with sides of 0. A negative height survives the cast as its
  // two's complement bits.
  Bytes strf = riff_chunk("strf", cat({le32(40), le32(std::uint32_t(w)), le32(std::uint32_t(h)), zeros(28)}));
  return riff_list("strl", cat({strh, strf}));
}
Bytes avi(const Bytes& header_list) {
  // The 9-byte frame chunk is odd on purpose, so the file also contains a padded chunk.
  Bytes body = cat({Bytes{'A', 'V', 'I', ' '}, header_list, riff_list("movi", riff_chunk("00dc", zeros(9)))});
  return cat({Bytes{'R', 'I', 'F', 'F'}, le32(std::uint32_t(body.size())), body});
}

// A video stream's size is preferred over the main header's, which is the fallback. The lengths
// are 75 x 1/25 = 3 s, 300 x 1001/30000 = 10.01 s and 90 x 33333 us = 2999.97 ms, cut to 2999.
TEST(VideoMetadata, AviPictureSizeAndLengthFromTheHeaderList) {
  struct Case {
    const char* name;
    Bytes file;
    std::uint32_t width, height;
    std::optional<std::uint64_t> duration_ms;
  };
  const Case cases[] = {
      // The video stream's own size, after a sound stream, over the main header's; 75 frames at 25/1.
      {"video stream",
       avi(riff_list("hdrl", cat({avih(40000, 75, 320, 240), strl("auds", 1, 44100, 132300, 0, 0),
                                  strl("vids", 1, 25, 75, 1024, 576)}))),
       1024, 576, 3000},
      {"top-down picture",
       avi(riff_list("hdrl", cat({avih(0, 0, 0, 0), strl("vids", 1001, 30000, 300, 640, -480)}))), 640, 480,
       10010},
      // No stream format: the main header's size and frames.
      {"main header only", avi(riff_list("hdrl", avih(33333, 90, 720, 576))), 720, 576, 2999},
  };
  for (const auto& c : cases) {
    // Each round overwrites the same clip.avi, so the file must be read before the next case is
    // written.
    auto m = read_file_metadata(write_temp("clip.avi", c.file), true);
    ASSERT_TRUE(m) << c.name << ": " << m.error();
    EXPECT_EQ(m->width, c.width) << c.name;
    EXPECT_EQ(m->height, c.height) << c.name;
    EXPECT_EQ(m->duration_ms, c.duration_ms) << c.name;
    // Every truncation is an error or a record, never a crash.
    for (std::size_t n = 0; n < c.file.size(); ++n) (void)track_info_from_bytes(std::span(c.file).first(n));
  }
  // An empty header list is recognised as AVI but describes no picture, which is a different error
  // from an unknown container.
  auto bare = track_info_from_bytes(avi(riff_list("hdrl", Bytes{})));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "no track");
  // RIFF is shared with other formats, so the form type after the size has to be checked: WAVE is
  // refused.
  auto wave = track_info_from_bytes(cat({Bytes{'R', 'I', 'F', 'F'}, le32(4), Bytes{'W', 'A', 'V', 'E'}}));
  ASSERT_FALSE(wave);
  EXPECT_EQ(wave.error(), "unsupported container");
}

}  // namespace
}  // namespace torvel
