// The print rendition: the address rules (ids, query keys, targets), the size rules, the Lanczos
// kernels and the convolution resizer against a plain double-precision reference, the JPEG it
// answers walked segment by segment, and its 422 answers.
#include "indexer/export/print_rendition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "indexer/export/lanczos_resize.h"
#include "indexer/export/print_jpeg.h"
#include "indexer/export/tests/export_fixture.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using test::Bytes;

// Each row gives the whole expected parse of one query string. A target that isn't a plain decimal
// number with at most one plus sign, or that overflows 32 bits, falls back to 2048, while one that
// does parse is clamped into 1..8192, so 4294967295 gives 8192 but 4294967296 gives 2048. The last
// duplicate wins, keys are case-sensitive, percent escapes are not decoded, and unknown keys and
// empty pairs are skipped.
TEST(PrintAddress, QueryKeysAndTargets) {
  struct Case {
    const char* query;
    std::uint32_t target;
    bool preview;
    // Three states: nullopt when the query has no l8 key, true for exactly "1", false for any
    // other value. "l8=1=1" splits at the first equals sign, so its value is "1=1" and the flag is
    // false.
    std::optional<bool> l8;
  } cases[] = {
      {"", 2048, false, std::nullopt},
      {"target=0", 1, false, std::nullopt},
      {"target=+300", 300, false, std::nullopt},
      {"target=-300", 2048, false, std::nullopt},
      {"target=3e2", 2048, false, std::nullopt},
      {"target=", 2048, false, std::nullopt},
      {"target=+", 2048, false, std::nullopt},
      {"target=++3", 2048, false, std::nullopt},
      {"target=4294967295", 8192, false, std::nullopt},
      {"target=4294967296", 2048, false, std::nullopt},
      {"target=9000", 8192, false, std::nullopt},
      {"target=500&target=700", 700, false, std::nullopt},
      {"target&preview=1", 2048, true, std::nullopt},
      {"Target=300", 2048, false, std::nullopt},
      {"target=%33%30%30", 2048, false, std::nullopt},
      {"preview=true&l8=01", 2048, false, false},
      {"preview=&l8=1", 2048, false, true},
      {"l8=0&mode=fit&full=1&v=3", 2048, false, false},
      {"target=1063&preview=1&l8=1=1", 1063, true, false},
      {"&&target=800&", 800, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const PrintQuery q = parse_print_query(c.query);
    EXPECT_EQ(q.target, c.target);
    EXPECT_EQ(q.preview, c.preview);
    EXPECT_EQ(q.lanczos8, c.l8);
  }
}

// A path that fails to parse yields -1, the same value a literal "/-1" would name, so a caller
// cannot tell the two apart. Repeated slashes, leading zeros and one sign are accepted and the
// full signed 64-bit range fits; one past the maximum, a trailing letter, a space or a percent
// escape gives -1.
TEST(PrintAddress, Ids) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"/123", 123},
      {"//123", 123},
      {"/000123", 123},
      {"/+7", 7},
      {"/-7", -7},
      {"/12a", -1},
      {"/", -1},
      {"/+", -1},
      {"/+-1", -1},
      {"/9223372036854775807", 9223372036854775807},
      {"/9223372036854775808", -1},
      {"/-9223372036854775808", INT64_MIN},
      {"/1%32", -1},
      {"/ 1", -1},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(parse_scheme_id(path), id) << path;
}

// A preview without high quality has a fixed size of 640, even for a 300 x 200 photo. Otherwise
// the size is the smaller of the target and the photo's longer side, but at least 1. The render
// side is twice the size, capped at 8192: 1063 gives 2126, while 6000 would give 12000 and is cut
// to 8192.
TEST(PrintSizing, SizesReductionsAndRotations) {
  struct Case {
    bool preview, high_quality;
    std::uint32_t w, h, target, size, render_side;
  } cases[] = {
      {true, false, 6000, 4000, 1063, 640, 1280}, {false, false, 6000, 4000, 1063, 1063, 2126},
      {true, true, 6000, 4000, 1063, 1063, 2126}, {false, false, 800, 600, 2048, 800, 1600},
      {true, false, 300, 200, 2048, 640, 1280},   {false, false, 6000, 4000, 8192, 6000, 8192},
      {false, false, 0, 0, 2048, 1, 2},           {false, false, 6000, 4000, 1, 1, 2},
  };
  for (const Case& c : cases) {
    const PrintSizes s = print_sizes(c.preview, c.high_quality, c.w, c.h, c.target);
    EXPECT_EQ(s.size, c.size) << c.w << "x" << c.h << " target " << c.target;
    EXPECT_EQ(s.render_side, c.render_side) << c.w << "x" << c.h << " target " << c.target;
  }
  // The shorter side is 853 * 640 / 1280 = 426.5, which rounds up to 427; truncation would give
  // 426. The next line swaps the axes to show that neither is favoured.
  EXPECT_EQ(print_reduced_size(1280, 853, 640), (PixelSize{640, 427}));
  EXPECT_EQ(print_reduced_size(853, 1280, 640), (PixelSize{427, 640}));
  EXPECT_EQ(print_reduced_size(1600, 1200, 1600), (PixelSize{1600, 1200}));  // never enlarged
  EXPECT_EQ(print_reduced_size(1000, 1, 10), (PixelSize{10, 1}));            // a side of at least 1
  EXPECT_EQ(print_reduced_size(3, 1, 2), (PixelSize{2, 1}));                 // 0.667 rounds to 1
  // Degrees are cut down to whole quarter turns and wrapped at 360, then mapped to the EXIF
  // orientation: 135 counts as 90 and gives 6, 450 wraps to 90, and 65535 leaves 15 after 182 full
  // turns, so it gives 1.
  const std::pair<std::uint16_t, std::uint16_t> turns[] = {{0, 1},   {45, 1},  {90, 6},  {135, 6}, {180, 3},
                                                           {270, 8}, {360, 1}, {450, 6}, {630, 8}, {65535, 1}};
  for (const auto& [degrees, orientation] : turns)
    EXPECT_EQ(rotation_orientation(degrees), orientation) << degrees;
}

// The expected values are sinc(x) * sinc(x / a), with a being 8 or 3; at 0.5 the wider kernel
// gives 0.6366 * 0.9936 = 0.6325. Testing both signs of 0.5 pins the symmetry.
TEST(PrintResize, KernelValues) {
  EXPECT_DOUBLE_EQ(lanczos8_kernel(0), 1.0);
  EXPECT_NEAR(lanczos8_kernel(0.5), 0.6325370, 5e-8);
  EXPECT_NEAR(lanczos8_kernel(-0.5), 0.6325370, 5e-8);
  EXPECT_NEAR(lanczos8_kernel(1.5), -0.2001459, 5e-8);
  // Compared exactly, because evaluating the sines at 8 would leave a tiny residue; the kernel has
  // to cut off at its support. A NaN position must also weigh nothing.
  EXPECT_EQ(lanczos8_kernel(8), 0.0);
  EXPECT_EQ(lanczos8_kernel(-9.5), 0.0);
  EXPECT_EQ(lanczos8_kernel(std::nan("")), 0.0);
  EXPECT_NEAR(lanczos3_kernel(0.5), 0.6079271, 5e-8);
  EXPECT_EQ(lanczos3_kernel(3), 0.0);
  EXPECT_EQ(lanczos8_filter().support, 8.0);
  EXPECT_EQ(lanczos8_filter().name, "Lanczos8");
  EXPECT_EQ(lanczos3_filter().support, 3.0);
}

// The convolution mode written out in doubles: the kernel widened by the reduction factor, the
// taps inside the picture normalised to 1, down and then across (rounded between, as the
// resizer's byte buffer is).
Rgb8Image reference_resize(const Rgb8Image& src, std::uint32_t w, std::uint32_t h, const ResizeFilter& filter) {
  // Resizes along one axis and leaves the other as it is. The buffers are interleaved RGB, and
  // across only decides which coordinate the taps step through.
  auto pass = [&](const std::vector<double>& in, std::uint32_t in_w, std::uint32_t in_h, std::uint32_t out_n,
                  bool across) {
    const std::uint32_t n = across ? in_w : in_h;
    const std::uint32_t out_w = across ? out_n : in_w, out_h = across ? in_h : out_n;
    // f is the number of source pixels per output pixel. When reducing, it also widens the kernel:
    // 97 to 24 gives about 4.04, so Lanczos3 reaches about 12 source pixels to each side. The
    // floor of 1 keeps the kernel at its own width when nothing is reduced.
    const double f = double(n) / out_n, scale = std::max(f, 1.0);
    std::vector<double> out(std::size_t{out_w} * out_h * 3);
    for (std::uint32_t i = 0; i < out_n; ++i) {
      // Pixel centres lie at half positions, so output pixel 0 of a 97 to 24 reduction is centred
      // at 0.5 * 4.04 = 2.02 in the source. Leaving out the halves would shift the whole picture.
      const double centre = (i + 0.5) * f;
      std::vector<std::pair<std::uint32_t, double>> taps;
      double sum = 0;
      for (std::uint32_t j = 0; j < n; ++j) {
        // This w is a tap weight and hides the output width of the enclosing function.
        const double w = filter.kernel((j + 0.5 - centre) / scale);
        if (w != 0) taps.push_back({j, w}), sum += w;
      }
      for (std::uint32_t k = 0; k < (across ? out_h : out_w); ++k) {
        for (int c = 0; c < 3; ++c) {
          double acc = 0;
          for (auto [j, w] : taps) {
            const std::size_t at = across ? (std::size_t{k} * in_w + j) : (std::size_t{j} * in_w + k);
            // Dividing by the sum of the taps that exist keeps the brightness at the borders,
            // where part of the kernel falls outside the picture.
            acc += in[at * 3 + c] * w / sum;
          }
          const std::size_t to = across ? (std::size_t{k} * out_w + i) : (std::size_t{i} * out_w + k);
          // The negative lobes can push a sum below 0 or above 255, hence the clamp. Since this
          // runs in both passes, the second one starts from whole byte values.
          out[to * 3 + c] = std::clamp(std::round(acc), 0.0, 255.0);
        }
      }
    }
    return out;
  };
  std::vector<double> in(src.pixels.begin(), src.pixels.end());
  // Down comes first, so the second pass reads a picture of the source width and the new height.
  // Swapping the passes would round different intermediate values.
  const auto tall = pass(in, src.width, src.height, h, false);
  const auto done = pass(tall, src.width, h, w, true);
  Rgb8Image out{w, h, Bytes(done.size())};
  for (std::size_t i = 0; i < done.size(); ++i) out.pixels[i] = static_cast<std::uint8_t>(done[i]);
  return out;
}

// The fixed seed gives the same noise on every run, and noise makes neighbouring pixels differ
// strongly, which exercises the negative lobes and the clamping. The sizes include an unchanged
// picture and one reduced in height only.
TEST(PrintResize, ConvolutionMatchesTheDoubleReferenceWithinOneLevel) {
  std::mt19937 random(7);
  Rgb8Image src{97, 61, Bytes(97 * 61 * 3)};
  for (auto& v : src.pixels) v = static_cast<std::uint8_t>(random() & 0xFF);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{24, 15}, {50, 31}, {97, 61}, {97, 20}};
  for (const ResizeFilter& filter : {lanczos3_filter(), lanczos8_filter()}) {
    for (auto [w, h] : sizes) {
      SCOPED_TRACE(filter.name + " " + std::to_string(w) + "x" + std::to_string(h));
      auto got = resize_convolution(src, w, h, filter);
      ASSERT_TRUE(got) << got.error();
      const Rgb8Image want = reference_resize(src, w, h, filter);
      ASSERT_EQ(got->pixels.size(), want.pixels.size());
      int worst = 0;
      for (std::size_t i = 0; i < want.pixels.size(); ++i)
        worst = std::max(worst, std::abs(got->pixels[i] - want.pixels[i]));
      // One level of slack allows the resizer's arithmetic to round differently from the doubles
      // here.
      EXPECT_LE(worst, 1);
    }
  }
  // Weights that sum to 1 must leave a flat picture exactly as it was, so no tolerance is given,
  // even with a kernel much wider than the tiny output.
  Rgb8Image flat{50, 50, Bytes(50 * 50 * 3, 77)};
  auto reduced = resize_convolution(flat, 7, 3, lanczos8_filter());
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->pixels, Bytes(7 * 3 * 3, 77));
  // 10 x 10 RGB needs 300 bytes, so this buffer is one byte short.
  EXPECT_FALSE(resize_convolution(Rgb8Image{10, 10, Bytes(299)}, 5, 5, lanczos3_filter()));
  EXPECT_FALSE(resize_convolution(flat, 0, 5, lanczos3_filter()));
}

// GoogleTest builds a fresh fixture for each test, so photos added to lib_ in one test are not
// seen by another.
class PrintRendition : public ::testing::Test {
 protected:
  // The failure tests compare English texts, so the locale is fixed first.
  void SetUp() override { ASSERT_TRUE(set_locale("en")); }

  // Calls the request handler directly, without the address parsing, so a target arrives here
  // unclamped.
  SchemeResponse serve(std::int64_t id, std::uint32_t target, bool lanczos8 = false, bool preview = false) {
    PrintRequest request;
    request.library_dir = lib_.dir();
    request.id = id;
    request.target = target;
    request.lanczos8 = lanczos8;
    request.preview = preview;
    return serve_print_request(request, VideoServices{});
  }
  static std::string body(const SchemeResponse& r) { return std::string(r.body.begin(), r.body.end()); }

  test::ExportLibrary lib_;
};

TEST_F(PrintRendition, AnswersABaselineJfifOfTheRotatedReducedPhoto) {
  // A camera file with EXIF (Orientation 6 among it) stored turned a further 90 degrees.
  lib_.add_photo(1, "a.jpg", test::camera_jpeg(test::halves(400, 300), false), 300, 400, 90);
  const SchemeResponse r = serve(1, 200);
  ASSERT_EQ(r.status, 200) << body(r);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
  // Vector equality also pins the order of the headers.
  EXPECT_EQ(r.headers, headers);
  // 400 x 300 upright by its EXIF is 300 x 400, a quarter turn more is 400 x 300, reduced to 200.
  EXPECT_EQ(test::jpeg_size(r.body), (std::pair<std::uint32_t, std::uint32_t>{200, 150}));

  const std::vector<test::Segment> segments = test::jpeg_segments(r.body);
  std::vector<std::uint8_t> markers;
  for (const auto& s : segments) markers.push_back(s.marker);
  // One table per segment: two for quantisation, four for Huffman codes. Having no 0xE1 shows that
  // the camera's EXIF is not carried over, so a viewer cannot turn the already upright pixels
  // again.
  EXPECT_EQ(markers, (std::vector<std::uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
  // JFIF version 1.02 with no density unit, a 1:1 pixel aspect and no embedded thumbnail.
  EXPECT_EQ(segments[1].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
  // Table 0 then table 1, 8-bit, in zig-zag order: the natural first row sits at these positions.
  ASSERT_EQ(segments[2].payload.size(), 65u);
  // The first payload byte holds the precision in its high half and the table number in its low
  // half; the 64 entries follow it, hence the 1 + z below.
  EXPECT_EQ(segments[2].payload[0], 0);
  EXPECT_EQ(segments[3].payload[0], 1);
  const int first_row[] = {0, 1, 5, 6, 14, 15, 27, 28};
  Bytes row;
  for (int z : first_row) row.push_back(segments[2].payload[1 + z]);
  EXPECT_EQ(row, (Bytes{3, 2, 2, 3, 4, 6, 8, 10}));
  EXPECT_EQ(segments[3].payload[1], 3);  // (17 * 16 + 50) / 100
  // SOF0: 8 bits, 150 x 200, components 1, 2, 3 each sampled 1x1 with tables 0, 1, 1.
  EXPECT_EQ(segments[4].payload, (Bytes{8, 0, 150, 0, 200, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
  // The high half of each byte is the class, 0 for DC and 1 for AC, and the low half is the table
  // number, so the order is DC 0, AC 0, DC 1, AC 1.
  const Bytes classes = {segments[5].payload[0], segments[6].payload[0], segments[7].payload[0],
                         segments[8].payload[0]};
  EXPECT_EQ(classes, (Bytes{0x00, 0x10, 0x01, 0x11}));

  // The dark half was on the left; after the upright turn and the stored quarter turn it is on
  // the right.
  auto pixels = decode_jpeg_scaled(r.body, 0xFFFFFFFF);
  ASSERT_TRUE(pixels);
  // Red samples from the middle row, 10 pixels in from either side. The loose limits leave room
  // for JPEG loss.
  EXPECT_GT(pixels->pixels[(75 * 200 + 10) * 3], 150);
  EXPECT_LT(pixels->pixels[(75 * 200 + 190) * 3], 100);

  // Only the filter differs, so a different body shows that the flag reaches the resizing.
  const SchemeResponse l8 = serve(1, 200, true);
  ASSERT_EQ(l8.status, 200);
  EXPECT_NE(l8.body, r.body);
  // A target of 0 is raised to 1 here too, without help from the query parser.
  EXPECT_EQ(test::jpeg_size(serve(1, 0).body), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  EXPECT_EQ(test::jpeg_size(serve(1, 2048).body), (std::pair<std::uint32_t, std::uint32_t>{400, 300}));
  // A preview asks for 640, but the photo's longer side is 400 and it is not enlarged.
  EXPECT_EQ(test::jpeg_size(serve(1, 2048, false, true).body),
            (std::pair<std::uint32_t, std::uint32_t>{400, 300}));
}

// Each row of the library breaks a different step, so the prefixes tell which step refused the
// request.
TEST_F(PrintRendition, FailuresAnswer422WithTheirText) {
  lib_.add(2, "clip.mp4", 1, 640, 360);
  lib_.add_photo(3, "bad-edit.jpg", test::jpeg_of(test::halves(40, 30)), 40, 30, 0, "{\"fill\": \"x\"}");
  // No picture bytes are given for this one, so the lookup succeeds and the preparation fails.
  lib_.add(4, "gone.jpg", 0, 40, 30);
  lib_.add_photo(5, "null-edit.jpg", test::jpeg_of(test::halves(40, 30)), 40, 30);
  lib_.add(6, "odd.jpg", 0, 40, 30, -90);
  struct Case {
    std::int64_t id;
    std::string prefix;
  } cases[] = {
      {2, "Videos cannot be printed."},
      {parse_scheme_id("/12a"), "Could not get the photo to print: Query returned no rows"},
      {99, "Could not get the photo to print: Query returned no rows"},
      {3, "Could not load photo edits: "},
      {4, "Could not prepare the photo for printing: "},
      {6, "Could not get the photo to print: rotate out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const SchemeResponse r = serve(c.id, 300);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Access-Control-Allow-Origin", "*"}}));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the text free.
    EXPECT_EQ(body(r).rfind(c.prefix, 0), 0u) << body(r);
  }
  EXPECT_EQ(serve(5, 300).status, 200);  // a NULL edit renders with the neutral one

  // Id 5 is valid in the fixture's library, so only the directory can cause this failure.
  PrintRequest elsewhere;
  elsewhere.library_dir = lib_.root() / "no-library";
  elsewhere.id = 5;
  const SchemeResponse r = serve_print_request(elsewhere, VideoServices{});
  EXPECT_EQ(r.status, 422);
  EXPECT_FALSE(body(r).empty());
  EXPECT_EQ(body(r).find("Could not"), std::string::npos) << body(r);  // the database's own text
}

// 4 x 4 RGB needs 48 bytes. The empty image has a buffer that matches its size of 0 x 0, so it
// must be refused for its dimensions.
TEST(PrintJpeg, RefusesAShortBuffer) {
  EXPECT_FALSE(encode_print_jpeg(Rgb8Image{4, 4, Bytes(47)}));
  EXPECT_FALSE(encode_print_jpeg(Rgb8Image{}));
}

}  // namespace
}  // namespace torvel
