// validate_app_options: each rule, the order in which they are checked, and the language of the
// message.
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "library/i18n/i18n.h"
#include "library/options/options_validation.h"

namespace torvel {
namespace {

using Mutation = std::function<void(AppOptions&)>;

// GoogleTest runs TearDown even when an ASSERT has cut a test short, so a switch to "en" can't
// leak into the next test. The Japanese literal expected below before any set_locale call relies
// on "ja" being in force.
class OptionValidation : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(set_locale("ja")); }
};

// The lookup happens in the locale current at the call, so comparing with it checks which key was
// chosen and not its wording. Literal wording is checked only in
// MessagesFollowTheProcessLocaleNotTheRecord.
std::string text_of(const char* key, const MessageParams& params = {}) {
  return translate_message(current_locale(), key, params);
}

// The eight rules in checking order, each with a mutation that breaks it.
struct Rule {
  const char* key;
  Mutation breaks;
};
// The position of an entry is itself the expectation. No two mutations touch the same field, so
// several can be stacked on one record without undoing each other.
const Rule kRules[] = {
    {"options.unsupported_schema", [](AppOptions& o) { o.schema_version = 2; }},
    {"options.invalid_locale", [](AppOptions& o) { o.locale = "EN"; }},
    {"options.unsupported_skin", [](AppOptions& o) { o.ui.skin = "Blue"; }},
    {"options.unsupported_thumbnail_label", [](AppOptions& o) { o.ui.thumbnail_label = "Tags"; }},
    {"options.invalid_face_threshold", [](AppOptions& o) { o.face_group_threshold = 101; }},
    {"options.invalid_slideshow_interval", [](AppOptions& o) { o.slideshow.interval_seconds = 0; }},
    {"options.invalid_print_sizes", [](AppOptions& o) { o.printing.sizes_cm.pop_back(); }},
    {"options.no_enabled_formats",
     [](AppOptions& o) {
       // Both groups must be off, since either one alone satisfies the rule. Video is switched off
       // here by its group flag; the table further down clears the nine member flags instead.
       o.scan_photos = false;
       o.formats.video = false;
     }},
};

TEST_F(OptionValidation, TheFirstBrokenRuleIsReported) {
  // Record k breaks rules k to 8 at once; only rule k may be reported.
  for (std::size_t k = 0; k < std::size(kRules); ++k) {
    // A fresh record for each k keeps the breaks of earlier rounds out. With k = 5, for instance,
    // only the interval, the print sizes and the formats are broken, and the interval must be
    // reported.
    AppOptions o = default_app_options();
    for (std::size_t later = k; later < std::size(kRules); ++later) kRules[later].breaks(o);
    SCOPED_TRACE(kRules[k].key);
    auto result = validate_app_options(o);
    ASSERT_FALSE(result);
    // Only the schema message takes a parameter. Its "2" is the schema_version set by the first
    // mutation, so the two must change together.
    const MessageParams params = k == 0 ? MessageParams{{"version", "2"}} : MessageParams{};
    EXPECT_EQ(result.error(), text_of(kRules[k].key, params));
  }
}

TEST_F(OptionValidation, MessagesFollowTheProcessLocaleNotTheRecord) {
  AppOptions o = default_app_options();
  o.slideshow.interval_seconds = 0;
  EXPECT_EQ(validate_app_options(o).error(), "スライドの表示時間は1〜3600秒で指定してください");
  ASSERT_TRUE(set_locale("en"));
  // The record now says "ja" while the process says "en"; an English message shows that the
  // record's own locale has no say.
  o.locale = "ja";
  EXPECT_EQ(validate_app_options(o).error(), "Slideshow duration must be between 1 and 3,600 seconds.");
  // Starting over removes the zero interval, which leaves the schema version as the only broken
  // rule.
  o = default_app_options();
  o.schema_version = 0;
  EXPECT_EQ(validate_app_options(o).error(), "Unsupported settings format: 0");
}

TEST_F(OptionValidation, EachRuleRejectsItsCasesAndKeepsItsBoundaries) {
  const double inf = std::numeric_limits<double>::infinity();
  // Every ordered comparison with NaN is false, so a check that merely rejected sizes below 1 or
  // above 100 would let it through. The NaN case guards against that form.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Mutation mutate;
    const char* key;  // nullptr: the record passes
  };
  // Each case changes a default record, so the outcome depends on that one mutation. Limits are
  // tried from both sides where it matters: an interval of 3600 passes and 3601 fails.
  const Case cases[] = {
      {"default", [](AppOptions&) {}, nullptr},
      {"locale en", [](AppOptions& o) { o.locale = "en"; }, nullptr},
      {"locale with region", [](AppOptions& o) { o.locale = "ja-JP"; }, "options.invalid_locale"},
      {"locale empty", [](AppOptions& o) { o.locale = ""; }, "options.invalid_locale"},
      {"skin dark", [](AppOptions& o) { o.ui.skin = "dark"; }, nullptr},
      {"skin green", [](AppOptions& o) { o.ui.skin = "green"; }, nullptr},
      {"skin red", [](AppOptions& o) { o.ui.skin = "red"; }, "options.unsupported_skin"},
      {"label resolution", [](AppOptions& o) { o.ui.thumbnail_label = "resolution"; }, nullptr},
      {"label filename", [](AppOptions& o) { o.ui.thumbnail_label = "filename"; }, nullptr},
      {"label tags", [](AppOptions& o) { o.ui.thumbnail_label = "tags"; }, nullptr},
      {"label empty", [](AppOptions& o) { o.ui.thumbnail_label = ""; }, "options.unsupported_thumbnail_label"},
      {"thresholds 100", [](AppOptions& o) { o.face_group_threshold = o.face_suggestion_threshold = 100; },
       nullptr},
      {"suggestion threshold 101", [](AppOptions& o) { o.face_suggestion_threshold = 101; },
       "options.invalid_face_threshold"},
      {"group threshold 255", [](AppOptions& o) { o.face_group_threshold = 255; },
       "options.invalid_face_threshold"},
      {"interval 1", [](AppOptions& o) { o.slideshow.interval_seconds = 1; }, nullptr},
      {"interval 3600", [](AppOptions& o) { o.slideshow.interval_seconds = 3600; }, nullptr},
      {"interval 3601", [](AppOptions& o) { o.slideshow.interval_seconds = 3601; },
       "options.invalid_slideshow_interval"},
      {"sizes at both ends",
       [](AppOptions& o) {
         // Five entries are kept because the count is checked too; this way the case tests only
         // that 1 and 100 are inclusive for width and height.
         o.printing.sizes_cm = {{1, 100}, {100, 1}, {1, 1}, {100, 100}, {50, 50}};
       },
       nullptr},
      {"width 0.5", [](AppOptions& o) { o.printing.sizes_cm[2].width = 0.5; }, "options.invalid_print_sizes"},
      {"height 100.5", [](AppOptions& o) { o.printing.sizes_cm[4].height = 100.5; },
       "options.invalid_print_sizes"},
      {"infinite size", [inf](AppOptions& o) { o.printing.sizes_cm[0].height = inf; },
       "options.invalid_print_sizes"},
      {"NaN size", [nan](AppOptions& o) { o.printing.sizes_cm[1].width = nan; }, "options.invalid_print_sizes"},
      {"six sizes",
       [](AppOptions& o) {
         // The added size is itself within range, so only the count can cause the rejection.
         o.printing.sizes_cm.push_back({10, 10});
       },
       "options.invalid_print_sizes"},
      {"no sizes", [](AppOptions& o) { o.printing.sizes_cm.clear(); }, "options.invalid_print_sizes"},
      {"photos off, every video member off",
       [](AppOptions& o) {
         o.scan_photos = false;
         auto& f = o.formats;
         // The group flag formats.video is left as it was, so the members alone decide that no
         // video format is enabled.
         f.mp4 = f.mov = f.m4v = f.avi = f.mkv = f.mts = f.m2ts = f.video_3gp = f.wmv = false;
       },
       "options.no_enabled_formats"},
      {"photos off, video and wmv on",
       [](AppOptions& o) {
         o.scan_photos = false;
         auto& f = o.formats;
         // Differs from the case above only in leaving wmv at its default, which shows that one
         // enabled member is enough.
         f.mp4 = f.mov = f.m4v = f.avi = f.mkv = f.mts = f.m2ts = f.video_3gp = false;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppOptions o = default_app_options();
    c.mutate(o);
    auto result = validate_app_options(o);
    if (c.key == nullptr) {
      EXPECT_TRUE(result) << result.error();
    } else {
      // Stops the test here, because error() has a meaning only for a failed result.
      ASSERT_FALSE(result);
      // No parameters are passed, which is why the schema rule, whose message needs the version,
      // has no case in this table.
      EXPECT_EQ(result.error(), text_of(c.key));
    }
  }
}

TEST_F(OptionValidation, PrintSizesInRange) {
  const double inf = std::numeric_limits<double>::infinity();
  // The range check doesn't look at the count: an empty list passes here, although
  // validate_app_options rejects it.
  EXPECT_TRUE(print_sizes_in_range({}));
  EXPECT_TRUE(print_sizes_in_range({{1, 100}}));
  // One bad side in a later entry is enough to fail the whole list.
  EXPECT_FALSE(print_sizes_in_range({{10, 10}, {10, 0.999}}));
  EXPECT_FALSE(print_sizes_in_range({{-inf, 10}}));
  EXPECT_FALSE(print_sizes_in_range({{10, std::nan("")}}));
}

}  // namespace
}  // namespace torvel
