// Tone curves, colour matrices, their application to pixels and the preview tables.
#include <gtest/gtest.h>

#include <vector>

#include "indexer/edit/edit.h"
#include "indexer/edit/tests/edit_test_support.h"
#include "indexer/edit/edit_tables.h"

namespace torvel {
namespace {

using testing::read;

// First index into both the curves and the points; the second is the entry or point number.
constexpr int kRed = 0, kGreen = 1, kBlue = 2;

// The same curve is sampled two ways: 256 whole-number entries for changing pixels and 33 points
// from 0 to 1 for the preview. A neutral record must leave both as a straight line.
TEST(ToneCurves, NeutralRecordIsTheIdentityEverywhere) {
  const ChannelCurves luts = tone_luts(Edit{});
  const ChannelPoints points = tone_table_points(Edit{});
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) EXPECT_EQ(luts[c][i], i);
    EXPECT_EQ(points[c][0], 0);
    // Point i lies at i/32, rounded to four decimals: 1/32 is 0.03125 and becomes 0.0313, 31/32 is
    // 0.96875 and becomes 0.9688.
    EXPECT_EQ(points[c][1], 0.0313);
    EXPECT_EQ(points[c][3], 0.0938);
    EXPECT_EQ(points[c][4], 0.125);
    EXPECT_EQ(points[c][31], 0.9688);
    EXPECT_EQ(points[c][32], 1);
  }
  std::vector<std::uint8_t> pixels = {1, 2, 3, 250, 128, 0};
  const auto before = pixels;
  apply_tone_and_matrix(Edit{}, pixels);
  EXPECT_EQ(pixels, before);
  // A neutral record gives no tables at all, written as JSON null, rather than a set of identity
  // tables.
  EXPECT_FALSE(compute_edit_tables(Edit{}));
  EXPECT_EQ(edit_tables_json(compute_edit_tables(Edit{})), "null");
}

TEST(ToneCurves, PointsMatchTheCurveDefinition) {
  struct Case {
    const char* edit;
    int channel;
    int index;
    double point;
  };
  // Point 16 is input 0.5. With temp 1, red is 0.5 * 1.15 = 0.575 and blue 0.5 * 0.85 = 0.425,
  // while red at point 32 is held at 1. With contrast 0.25 to 0.75, point 9 is input 0.28125,
  // giving (0.28125 - 0.25) / 0.5 = 0.0625.
  const Case cases[] = {
      {R"({"temp":1})", kRed, 32, 1},
      {R"({"temp":1})", kRed, 16, 0.575},
      {R"({"temp":1})", kBlue, 32, 0.85},
      {R"({"temp":1})", kBlue, 16, 0.425},
      {R"({"temp":1})", kGreen, 16, 0.5},
      {R"({"contrast":[0.25,0.75]})", kGreen, 0, 0},
      {R"({"contrast":[0.25,0.75]})", kGreen, 8, 0},
      {R"({"contrast":[0.25,0.75]})", kGreen, 9, 0.0625},
      {R"({"contrast":[0.25,0.75]})", kGreen, 16, 0.5},
      {R"({"contrast":[0.25,0.75]})", kGreen, 24, 1},
      {R"({"contrast":[0.25,0.75]})", kGreen, 32, 1},
      {R"({"fill":0.5})", kGreen, 1, 0.0615},
      {R"({"fill":0.5})", kGreen, 2, 0.1211},
      {R"({"fill":0.5})", kGreen, 3, 0.1787},
      {R"({"fill":0.5})", kGreen, 4, 0.2344},
      {R"({"shadows":1})", kGreen, 1, 0.0019},
      {R"({"shadows":1})", kGreen, 2, 0.0076},
      {R"({"shadows":1})", kGreen, 3, 0.0168},
      {R"({"highlights":1})", kGreen, 16, 0.625},
      {R"({"highlights":1})", kGreen, 31, 0.9981},
      {R"({"highlights":1})", kGreen, 32, 1},
  };
  for (const Case& c : cases) {
    // Exact comparison works because the points are already rounded to four decimals, like the
    // expected numbers.
    EXPECT_EQ(tone_table_points(read(c.edit))[c.channel][c.index], c.point) << c.edit << " point " << c.index;
  }
}

TEST(ToneCurves, LutEntriesMatchTheCurveDefinition) {
  struct Case {
    const char* edit;
    int channel;
    int first;  // entries first..last all equal value
    int last;
    int value;
  };
  // With temp 1, red 221 * 1.15 = 254.15 gives 254 and 222 * 1.15 = 255.3 is held at 255. With
  // contrast, entry 128 is (128 - 63.75) * 2 = 128.5, rounded to 129. The ranges up to 255 show
  // that the curve stays at the top and does not wrap.
  const Case cases[] = {
      {R"({"temp":1})", kRed, 128, 128, 147},
      {R"({"temp":1})", kRed, 222, 255, 255},
      {R"({"temp":1})", kRed, 221, 221, 254},
      {R"({"temp":1})", kBlue, 128, 128, 109},
      {R"({"color":[2,1,1]})", kRed, 127, 127, 254},
      {R"({"color":[2,1,1]})", kRed, 128, 255, 255},
      {R"({"fill":1})", kGreen, 64, 64, 148},
      {R"({"fill":1})", kGreen, 128, 128, 223},
      {R"({"contrast":[0.25,0.75]})", kGreen, 64, 64, 0},  // just under one half, in the given order
      {R"({"contrast":[0.25,0.75]})", kGreen, 128, 128, 129},
      {R"({"contrast":[0.25,0.75]})", kGreen, 191, 255, 255},
  };
  for (const Case& c : cases) {
    const ChannelCurves luts = tone_luts(read(c.edit));
    for (int i = c.first; i <= c.last; ++i) EXPECT_EQ(luts[c.channel][i], c.value) << c.edit << " entry " << i;
  }
}

TEST(ColorMatrix, EffectsAndSaturationCombineSaturationFirst) {
  // Three equal rows of luma weights: each output channel gets the same brightness, which is what
  // makes a pixel grey.
  const ColorMatrix grey = {0.299, 0.587, 0.114, 0.299, 0.587, 0.114, 0.299, 0.587, 0.114};
  auto expect_near = [](const std::optional<ColorMatrix>& got, const ColorMatrix& want, const char* what) {
    ASSERT_TRUE(got) << what;
    // Combined matrices are products of rounded doubles, so a tiny tolerance replaces exact
    // equality.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR((*got)[i], want[i], 1e-12) << what << " m" << i;
  };
  expect_near(edit_color_matrix(read(R"({"saturation":-1})")), grey, "saturation -1");
  expect_near(edit_color_matrix(read(R"({"effect":"sepia"})")),
              {0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131}, "sepia");
  // The saturation step keeps a pixel's luma, so the black and white step after it ends in the
  // plain grey matrix.
  expect_near(edit_color_matrix(read(R"({"effect":"bw","saturation":0.5})")), grey, "bw after saturation");
  // The luma of the default tint (1, 0.82, 0.6), about 0.849. Dividing by it keeps a pixel's
  // brightness while its colour changes.
  const double h = 0.299 * 1 + 0.587 * 0.82 + 0.114 * 0.6;
  expect_near(effect_matrix(read(R"({"effect":"tint"})")),
              {0.299 / h, 0.587 / h, 0.114 / h, 0.82 * 0.299 / h, 0.82 * 0.587 / h, 0.82 * 0.114 / h,
               0.6 * 0.299 / h, 0.6 * 0.587 / h, 0.6 * 0.114 / h},
              "tint default colour");
  // The luma weights scaled by 1, 0.64 and 0.2 and added up, about 0.697. Dividing by the sum
  // makes each row add up to 1, so white stays white.
  const double s = 0.299 + 0.37568 + 0.0228;
  const ColorMatrix filtered = {0.299 / s,  0.37568 / s, 0.0228 / s,  0.299 / s, 0.37568 / s,
                                0.0228 / s, 0.299 / s,   0.37568 / s, 0.0228 / s};
  expect_near(effect_matrix(read(R"({"effect":"filtered_bw"})")), filtered, "filtered_bw default colour");
  // A black tint colour keeps its luma floor instead of dividing by zero.
  expect_near(effect_matrix(read(R"({"effect":"tint","effect_color":[0,0,0]})")), ColorMatrix{}, "black tint");
  // Effect names are matched with their case, so "Sepia" is an unknown effect and has no matrix.
  EXPECT_FALSE(effect_matrix(read(R"({"effect":"Sepia"})")));
  // Fill works through the tone curves alone and needs no matrix.
  EXPECT_FALSE(edit_color_matrix(read(R"({"fill":0.5})")));
}

TEST(ApplyToneAndMatrix, ChangesWholePixelsInPlaceWithRoundedClampedResults) {
  struct Case {
    const char* edit;
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
  };
  // Sepia red is 0.393 * 100 + 0.769 * 150 + 0.189 * 200 = 192.45, rounded to 192. For bw the luma
  // is 29.9 + 88.05 + 22.8 = 140.75, so all three channels become 141.
  const Case cases[] = {
      {R"({"effect":"sepia"})", {100, 150, 200}, {192, 171, 134}},
      {R"({"effect":"bw"})", {100, 150, 200}, {141, 141, 141}},
      {R"({"saturation":-1})", {100, 150, 200}, {141, 141, 141}},
      {R"({"effect":"warm"})", {100, 150, 250}, {108, 150, 213}},  // blue 212.5 rounds up
      // Two whole pixels change; the seventh byte is not a pixel and stays.
      {R"({"temp":1})", {128, 128, 128, 0, 0, 0, 128}, {147, 128, 109, 0, 0, 0, 128}},
      // Saturation +1 pushes channels past both ends: results are limited to 0..255.
      {R"({"saturation":1})", {255, 0, 0}, {255, 0, 0}},
      {R"({"saturation":1})", {0, 255, 255}, {0, 255, 255}},
  };
  for (const Case& c : cases) {
    // A copy, because the call overwrites its buffer and the table's input should stay as given.
    std::vector<std::uint8_t> px = c.in;
    apply_tone_and_matrix(read(c.edit), px);
    EXPECT_EQ(px, c.out) << c.edit;
  }
}

TEST(EditTablesJson, CarriesPointsMatrixAndPreviewStrengths) {
  // Sharpening touches neither curve nor matrix, yet the record is not neutral: tables must come
  // back, with identity points and no matrix.
  auto sharpen_only = compute_edit_tables(read(R"({"sharpen":0.5})"));
  ASSERT_TRUE(sharpen_only);
  EXPECT_EQ(sharpen_only->tables, tone_table_points(Edit{}));
  EXPECT_FALSE(sharpen_only->matrix);
  // Preview strengths are scaled, not copied: sharpen 0.5 becomes 1 here, and glow 1 becomes 0.7
  // below.
  EXPECT_EQ(sharpen_only->sharpen, 1);
  EXPECT_EQ(sharpen_only->glow, 0);

  // An unknown effect still counts as an edit, so there are tables, but it adds no matrix.
  auto unknown_effect = compute_edit_tables(read(R"({"effect":"none-such"})"));
  ASSERT_TRUE(unknown_effect);
  EXPECT_FALSE(unknown_effect->matrix);

  const std::string json = edit_tables_json(compute_edit_tables(read(R"({"effect":"bw","glow":1})")));
  // The 33 points of a straight line as text. Whole values keep a decimal (0.0, 1.0), and the same
  // list is expected for all three channels because neither bw nor glow bends the curves.
  const std::string identity =
      "[0.0,0.0313,0.0625,0.0938,0.125,0.1563,0.1875,0.2188,0.25,0.2813,0.3125,0.3438,0.375,0.4063,0.4375,"
      "0.4688,0.5,0.5313,0.5625,0.5938,0.625,0.6563,0.6875,0.7188,0.75,0.7813,0.8125,0.8438,0.875,0.9063,"
      "0.9375,0.9688,1.0]";
  EXPECT_EQ(json,
            R"({"tables":[)" + identity + "," + identity + "," + identity +
                R"(],"matrix":[0.299,0.587,0.114,0.299,0.587,0.114,0.299,0.587,0.114],"sharpen":0.0,"glow":0.7})");

  // Filled in by hand to put non-finite numbers straight into the writer.
  EditTables odd;
  odd.sharpen = std::nan("");
  odd.matrix = ColorMatrix{INFINITY, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::string odd_json = edit_tables_json(odd);
  // Just the infinite element turns into null, so the matrix keeps its nine places.
  EXPECT_NE(odd_json.find(R"("matrix":[null,0.0,)"), std::string::npos) << odd_json;
  EXPECT_NE(odd_json.find(R"("sharpen":null,"glow":0.0})"), std::string::npos) << odd_json;
}

}  // namespace
}  // namespace torvel
