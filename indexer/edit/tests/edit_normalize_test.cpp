// Sanitising edits, exact comparison and the tone-change test.
#include <gtest/gtest.h>

#include <cmath>

#include "indexer/edit/edit.h"
#include "indexer/edit/tests/edit_test_support.h"
#include "indexer/edit/edit_normalize.h"

namespace torvel {
namespace {

using testing::read;

TEST(SanitizeEdit, ClampsRoundsAndRemovesNoOps) {
  struct Case {
    const char* input;
    const char* sanitized;  // declared form
  };
  // Expected texts omit neutral fields, so a fill of -1, limited to 0, disappears. Ranges that end
  // up too narrow are dropped whole: a crop 0.005 wide, contrast ends 0.04 apart, a trim of 0.04.
  // A crop reaching past the frame on both sides is first limited to the full frame and then
  // dropped as a no-op, while a trim with a negative start is dropped, not limited. The -7.125
  // case pins rounding of halves away from zero.
  const Case cases[] = {
      {"{}", "{}"},
      {R"({"temp":-3,"saturation":4,"fill":-1,"sharpen":7})", R"({"temp":-1.0,"saturation":1.0,"sharpen":1.0})"},
      {R"({"straighten":12.3456})", R"({"straighten":12.35})"},
      {R"({"straighten":-7.125})", R"({"straighten":-7.13})"},
      {R"({"straighten":-20})", R"({"straighten":-15.0})"},
      {R"({"crop":[-0.2,0,1.3,1]})", "{}"},
      {R"({"crop":[0.5,0.2,0.505,0.9]})", "{}"},
      {R"({"crop":[0,0,1,0.995]})", R"({"crop":[0.0,0.0,1.0,0.995]})"},
      {R"({"crop":[0.9,0,0.1,1]})", "{}"},
      {R"({"contrast":[0,1]})", "{}"},
      {R"({"contrast":[0.3,0.34]})", "{}"},
      {R"({"contrast":[0.3,0.4]})", R"({"contrast":[0.3,0.4]})"},
      {R"({"contrast":[0,0.95]})", R"({"contrast":[0.0,0.95]})"},
      {R"({"color":[3,1,1]})", R"({"color":[2.0,1.0,1.0]})"},
      {R"({"color":[1,1,1]})", "{}"},
      {R"({"effect_color":[2,-1,0.5]})", R"({"effect_color":[1.0,0.0,0.5]})"},
      {R"({"redeye":[[0.5,0.5,0,0.1],[0.5,0.5,0.1,2]]})", R"({"redeye":[[0.5,0.5,0.1,1.0]]})"},
      {R"({"retouch":[[0.1,0.2,0.3,0.4,3],[0.1,0.2,0.3,0.4,0],[2,-1,0.3,0.4,0.1]]})",
       R"({"retouch":[[0.1,0.2,0.3,0.4,1.0],[1.0,0.0,0.3,0.4,0.1]]})"},
      {R"({"trim":[2,2.04]})", "{}"},
      {R"({"trim":[-1,5]})", "{}"},
      {R"({"trim":[2,2.1]})", R"({"trim":[2.0,2.1]})"},
      {R"({"trim":[2,5000]})", R"({"trim":[2.0,5000.0]})"},
      {R"({"focus":{"size":0,"x":-1,"amount":3,"color":[2,0.5,-1]}})",
       R"({"focus":{"kind":"soft","x":0.0,"y":0.5,"size":0.02,"amount":1.0,"color":[1.0,0.5,0.0]}})"},
      {R"({"focus":{"size":5,"kind":"spiral"},"effect":"nonsense"})",
       R"({"effect":"nonsense","focus":{"kind":"spiral","x":0.5,"y":0.5,"size":1.0,"amount":0.5}})"},
  };
  for (const Case& c : cases) {
    const Edit once = sanitize_edit(read(c.input));
    EXPECT_EQ(serialize_edit(once), c.sanitized) << c.input;
    // A second pass must change nothing, otherwise an edit that is loaded and saved again would
    // drift from its stored text.
    EXPECT_TRUE(edit_eq(sanitize_edit(once), once)) << "not idempotent: " << c.input;
  }
}

// Limiting infinity like an ordinary large number would turn fill into 1, a full-strength change
// nobody set; here it must end as 0 and vanish from the output.
TEST(SanitizeEdit, NonFiniteValuesBecomeNeutralNotBounds) {
  const double inf = INFINITY;
  const double nan = std::nan("");
  Edit e;
  e.fill = inf;
  e.temp = -inf;
  e.straighten = nan;
  e.color = std::array<double, 3>{nan, 1, 1};
  e.effect_color = std::array<double, 3>{nan, inf, 0.5};
  // The outcome depends on which part is bad: a NaN centre becomes 0 and the ellipse stays, while
  // a NaN radius removes the ellipse. The retouch spots below follow the same pattern with their
  // last number.
  e.redeye = {{nan, inf, 0.1, 0.2}, {0.5, 0.5, 0.1, nan}};
  e.retouch = {{nan, 0.5, 0.5, 0.5, 0.1}, {0.5, 0.5, 0.5, 0.5, nan}};
  e.trim = std::array<double, 2>{0, inf};
  e.focus = Focus{
      .kind = "soft", .x = nan, .y = 0.5, .size = nan, .amount = inf, .color = std::array<double, 3>{nan, 1, 1}};
  // Colour gains with a NaN are dropped as a whole, yet the effect and focus colours keep their
  // good parts and get 0 for the bad ones. A NaN focus size ends at 0.02, the smallest size.
  EXPECT_EQ(serialize_edit(sanitize_edit(e)),
            R"({"effect_color":[0.0,0.0,0.5],"focus":{"kind":"soft","x":0.0,"y":0.5,"size":0.02,"amount":0.0,)"
            R"("color":[0.0,1.0,1.0]},"redeye":[[0.0,0.0,0.1,0.2]],"retouch":[[0.0,0.5,0.5,0.5,0.1]]})");
}

TEST(EditEq, ComparesNumbersAsDoublesAndPartsExactly) {
  Edit nan_fill;
  nan_fill.fill = std::nan("");
  // NaN equals nothing, itself included, so a comparison is only meaningful after sanitize_edit,
  // the order save_edit uses.
  EXPECT_FALSE(edit_eq(nan_fill, nan_fill));
  Edit negative_zero;
  negative_zero.straighten = -0.0;
  EXPECT_TRUE(edit_eq(negative_zero, Edit{}));

  // A full-frame crop changes no pixels but is still a present field. edit_eq does not normalise,
  // so such a no-op differs from the neutral edit until it is sanitised.
  EXPECT_FALSE(edit_eq(read(R"({"crop":[0,0,1,1]})"), Edit{}));
  EXPECT_FALSE(edit_eq(read(R"({"focus":{}})"), read(R"({"focus":{"color":[1,0.7,0.4]}})")));
  EXPECT_FALSE(edit_eq(read(R"({"effect":"bw"})"), read(R"({"effect":"BW"})")));
  EXPECT_FALSE(edit_eq(read(R"({"redeye":[[1,1,1,1]]})"), read(R"({"redeye":[[1,1,1,1],[1,1,1,1]]})")));
  // Key order in the JSON plays no part, only the values read from it.
  EXPECT_TRUE(edit_eq(read(R"({"retouch":[[1,2,3,4,5]],"trim":[1,2]})"),
                      read(R"({"trim":[1,2],"retouch":[[1,2,3,4,5]]})")));
}

TEST(EditHasToneChanges, CountsTheNineToneFieldsOnly) {
  // None of these fields may trigger the pixel pass of apply_tone_and_matrix; compute_edit_tables
  // therefore checks sharpen and glow separately.
  EXPECT_FALSE(edit_has_tone_changes(read(R"({"sharpen":0.5,"glow":1,"crop":[0,0,0.5,0.5],"straighten":3,)"
                                          R"("focus":{},"redeye":[[1,1,1,1]],"trim":[0,1]})")));
  // Optional fields count by being present, even when they have no visible result: contrast [0,1],
  // gains of 1 and an unknown effect name all report a change.
  for (const char* tone : {R"({"effect_color":[1,0,0]})", R"({"effect":"whatever"})", R"({"contrast":[0,1]})",
                           R"({"color":[1,1,1]})", R"({"fill":0.1})", R"({"highlights":-0.1})",
                           R"({"shadows":0.1})", R"({"temp":-0.1})", R"({"saturation":0.1})"}) {
    EXPECT_TRUE(edit_has_tone_changes(read(tone))) << tone;
  }
  Edit nan_temp;
  nan_temp.temp = std::nan("");
  // NaN differs from 0 and so counts as a change, whereas -0.0 below compares equal to 0 and does
  // not.
  EXPECT_TRUE(edit_has_tone_changes(nan_temp));
  Edit negative_zero;
  negative_zero.saturation = -0.0;
  EXPECT_FALSE(edit_has_tone_changes(negative_zero));
}

}  // namespace
}  // namespace torvel
