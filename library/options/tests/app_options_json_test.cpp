// The options record's JSON form: the exact bytes of the defaults, partial documents taking their
// defaults, and the reader's refusals.
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "library/options/app_options.h"

namespace torvel {
namespace {

using ::testing::HasSubstr;

// Pins down how AppOptions is written to JSON and read back. The table tests pass a document
// through read and compare either the whole record with an adjusted default, so that a stray
// change in another member also fails, or fragments of the error text. The round-trip tests go the
// other way, from a record to text and back. Range rules play no part here, so several accepted
// documents hold values that validate_app_options would refuse.
constexpr const char* kDefaultJson =
    R"({"schema_version":1,"locale":"ja","setup_started":false,"setup_completed":false,)"
    R"("setup_pending_roots":[],"scan_photos":true,"auto_tag_on_first_scan":false,)"
    R"("auto_tag_pending_roots":[],"fast_index_preferred":false,"detect_duplicates":true,)"
    R"("slideshow":{"interval_seconds":5,"loop":true,"show_caption":true,"transition":true},)"
    R"("printing":{"sizes_cm":[[5.0,8.0],[13.0,18.0],[9.0,13.0],[20.0,25.0],[10.0,15.0]],)"
    R"("high_quality_preview":false,"full_resolution":false,"lanczos8":false},)"
    R"("ui":{"effects":true,"help_tags":true,"single_click_exit":false,"skin":"blue",)"
    R"("thumbnail_label":"none","media_sort":"taken_at","reverse_sort":false},)"
    R"("formats":{"jpg":true,"jpeg":true,"jpe":true,"bmp":true,"gif":true,"png":true,"tga":true,)"
    R"("psd":true,"tiff":true,"tif":true,"tiff_ext":true,"webp":true,"heif":true,"heic":true,)"
    R"("heif_ext":true,"raw":true,"cr2":true,"cr3":true,"nef":true,"arw":true,"dng":true,)"
    R"("orf":true,"rw2":true,"raf":true,"video":true,"mp4":true,"mov":true,"m4v":true,)"
    R"("avi":true,"mkv":true,"mts":true,"m2ts":true,"video_3gp":true,"wmv":true},)"
    R"("face_detection_enabled":true,"face_suggestions_enabled":true,)"
    R"("face_group_threshold":75,"face_suggestion_threshold":85})";

// nlohmann::json::parse throws on malformed text, so the documents passed here must be well-formed
// JSON. The refusals tested below come from app_options_from_json, as an error in the Result.
Result<AppOptions> read(const std::string& text) { return app_options_from_json(nlohmann::json::parse(text)); }

// The comparison is byte for byte, so member order, the absence of spaces and the number form all
// count: a size must be written as 5.0, not 5. Adding, renaming or moving a member means changing
// kDefaultJson too.
TEST(AppOptionsJson, DefaultsWriteTheExactCompactDocument) {
  EXPECT_EQ(serialize_app_options(default_app_options()), kDefaultJson);
}

// After the equality checks, a is changed in two of its lists. Neither b nor a newly made default
// record may show the change, which would happen if the records shared their lists.
TEST(AppOptionsJson, DefaultsAreEqualFreshValues) {
  AppOptions a = default_app_options();
  const AppOptions b = default_app_options();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, AppOptions{});
  EXPECT_EQ(a.ui, default_ui_options());
  a.setup_pending_roots.push_back("/photos");
  a.printing.sizes_cm[0].width = 7;
  EXPECT_EQ(b, default_app_options());
}

// Defaults are filled in at each level, not only at the top: {"formats":{"jpg":false}} switches
// off jpg and leaves the other format switches on. Each expect function makes the same change to a
// default record.
TEST(AppOptionsJson, AbsentMembersTakeTheirDefaults) {
  struct Case {
    const char* document;
    std::function<void(AppOptions&)> expect;
  };
  const Case cases[] = {
      {"{}", [](AppOptions&) {}},
      {R"({"ui":{"skin":"dark"}})", [](AppOptions& o) { o.ui.skin = "dark"; }},
      {R"({"formats":{"jpg":false}})", [](AppOptions& o) { o.formats.jpg = false; }},
      {R"({"slideshow":{"loop":false}})", [](AppOptions& o) { o.slideshow.loop = false; }},
      {R"({"printing":{"lanczos8":true}})", [](AppOptions& o) { o.printing.lanczos8 = true; }},
      // Integers in sizes are taken as floating-point values.
      {R"({"printing":{"sizes_cm":[[10,15]]}})",
       [](AppOptions& o) {
         // The one pair given replaces the five default sizes; the list is neither merged nor
         // padded. The rule that there must be five belongs to validation.
         o.printing.sizes_cm = {{10.0, 15.0}};
       }},
      {R"({"printing":{"sizes_cm":[]}})", [](AppOptions& o) { o.printing.sizes_cm.clear(); }},
      // A repeated member keeps its last occurrence.
      {R"({"locale":"ja","locale":"en"})", [](AppOptions& o) { o.locale = "en"; }},
      {R"({"ui":{"media_sort":"size","media_sort":"filename"}})",
       [](AppOptions& o) { o.ui.media_sort = MediaSort::filename; }},
      // Values are not checked here; validation rejects them later.
      {R"({"schema_version":2,"locale":"fr","slideshow":{"interval_seconds":0},)"
       R"("face_group_threshold":150,"ui":{"skin":"Blue","thumbnail_label":""}})",
       [](AppOptions& o) {
         // These values have the right types and fit their members, so reading succeeds.
         // Validation would stop at the first of them, schema_version 2.
         o.schema_version = 2;
         o.locale = "fr";
         o.slideshow.interval_seconds = 0;
         o.face_group_threshold = 150;
         o.ui.skin = "Blue";
         o.ui.thumbnail_label = "";
       }},
      {R"({"schema_version":4294967295,"face_suggestion_threshold":255})",
       [](AppOptions& o) {
         // These are the largest values that fit in 32 and 8 unsigned bits. One step further,
         // 4294967296 is refused in the table of bad forms.
         o.schema_version = 4294967295u;
         o.face_suggestion_threshold = 255;
       }},
      {R"({"setup_pending_roots":["/a","/b"],"auto_tag_pending_roots":[]})",
       [](AppOptions& o) {
         o.setup_pending_roots = {"/a", "/b"};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    AppOptions expected = default_app_options();
    c.expect(expected);
    auto got = read(c.document);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, expected);
  }
}

// Once read, a size is a floating-point value and no longer knows that it was written as an
// integer, so 10 comes back as 10.0 while 2.5 stays as it was.
TEST(AppOptionsJson, WholeNumberSizesAreWrittenBackWithFraction) {
  auto got = read(R"({"printing":{"sizes_cm":[[10,15],[2.5,100]]}})");
  ASSERT_TRUE(got) << got.error();
  EXPECT_THAT(serialize_app_options(*got), HasSubstr(R"("sizes_cm":[[10.0,15.0],[2.5,100.0]])"));
}

// Each row lists fragments that must all occur in one message: the path to the member, such as
// ui.effects or printing.sizes_cm[0][1], what was found there and what was expected. The wording
// between the fragments is left free.
TEST(AppOptionsJson, BadFormsRejectTheWholeDocument) {
  struct Case {
    const char* document;
    std::vector<const char*> error_parts;
  };
  // The number rows show that the written form counts, not only the value: 5.0 and 1e2 are whole
  // numbers, but the parser yields floating point for them and interval_seconds refuses both. An
  // integer of the right form can still be out of range, such as 300 for an 8-bit threshold.
  const Case cases[] = {
      {"[]", {"invalid type: array", "struct AppOptions"}},
      {"null", {"struct AppOptions"}},
      {R"({"locale":"en","colour":"red"})",
       {"unknown member \"colour\"", "struct AppOptions", "schema_version", "face_suggestion_threshold"}},
      {R"({"ui":{"skin":"dark","font":1}})", {"ui: unknown member \"font\"", "struct UiOptions", "reverse_sort"}},
      {R"({"formats":{"jpg":true,"svg":true}})", {"unknown member \"svg\"", "struct FormatOptions", "video_3gp"}},
      {R"({"slideshow":true})", {"slideshow: invalid type: boolean true", "struct SlideshowOptions"}},
      {R"({"printing":[]})", {"printing: invalid type: array", "struct PrintOptions"}},
      {R"({"ui":"dark"})", {"struct UiOptions"}},
      {R"({"formats":null})", {"formats: invalid type: null", "struct FormatOptions"}},
      // Null is not absence.
      {R"({"scan_photos":null})", {"scan_photos: invalid type: null", "a boolean"}},
      {R"({"ui":{"effects":1}})", {"ui.effects: invalid type: integer 1", "a boolean"}},
      {R"({"locale":null})", {"locale: invalid type: null", "a string"}},
      {R"({"slideshow":{"interval_seconds":2.5}})",
       {"slideshow.interval_seconds", "floating point 2.5", "32-bit"}},
      {R"({"slideshow":{"interval_seconds":-1}})", {"slideshow.interval_seconds", "integer -1", "32-bit"}},
      {R"({"slideshow":{"interval_seconds":1e2}})", {"slideshow.interval_seconds", "floating point", "32-bit"}},
      {R"({"slideshow":{"interval_seconds":5.0}})", {"slideshow.interval_seconds", "32-bit"}},
      {R"({"schema_version":4294967296})", {"schema_version", "integer 4294967296", "32-bit"}},
      {R"({"schema_version":"1"})", {"schema_version: invalid type: string \"1\"", "32-bit"}},
      {R"({"face_group_threshold":300})", {"face_group_threshold", "integer 300", "8-bit"}},
      {R"({"face_suggestion_threshold":-5})", {"face_suggestion_threshold", "8-bit"}},
      {R"({"setup_pending_roots":"/a"})", {"setup_pending_roots: invalid type: string", "a list"}},
      {R"({"auto_tag_pending_roots":["/a",2]})",
       {"auto_tag_pending_roots[1]: invalid type: integer 2", "a string"}},
      {R"({"printing":{"sizes_cm":[[1,2],[1,2,3]]}})", {"printing.sizes_cm[1]: invalid length 3", "pair"}},
      {R"({"printing":{"sizes_cm":[5]}})", {"printing.sizes_cm[0]: invalid type: integer 5", "pair"}},
      {R"({"printing":{"sizes_cm":[[1,"2"]]}})", {"printing.sizes_cm[0][1]", "a number"}},
      {R"({"printing":{"sizes_cm":{"w":1}}})", {"printing.sizes_cm: invalid type: object", "list"}},
      {R"({"ui":{"media_sort":"date"}})",
       {"ui.media_sort: unknown variant \"date\"", "\"taken_at\", \"filename\", \"size\""}},
      {R"({"ui":{"media_sort":"Size"}})", {"unknown variant \"Size\""}},
      {R"({"ui":{"media_sort":2}})", {"ui.media_sort: invalid type: integer 2", "\"taken_at\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    auto got = read(c.document);
    // This has to be an ASSERT, since error() below may only be read from a failed result.
    ASSERT_FALSE(got);
    for (const char* part : c.error_parts) EXPECT_THAT(got.error(), HasSubstr(part));
  }
}

// ordered_json is a different type from nlohmann::json and keeps members in document order, so the
// reader is tried with it separately. Of the two locale members the later one must win, as it does
// with the plain type.
TEST(AppOptionsJson, OrderedDocumentsReadTheSame) {
  // Used only for the refusal at the end. The unknown name alone is enough to reject the document,
  // even with null as its value.
  const char* text = R"({"ui":{"skin":"green"},"locale":"ja","locale":"en","bogus":null})";
  auto ordered = app_options_from_json(
      nlohmann::ordered_json::parse(R"({"ui":{"skin":"green"},"locale":"ja","locale":"en"})"));
  ASSERT_TRUE(ordered) << ordered.error();
  EXPECT_EQ(ordered->ui.skin, "green");
  EXPECT_EQ(ordered->locale, "en");
  EXPECT_THAT(app_options_from_json(nlohmann::ordered_json::parse(text)).error(),
              HasSubstr("unknown member \"bogus\""));
}

TEST(AppOptionsJson, TextsAreEscapedAndReadBackUnchanged) {
  AppOptions o = default_app_options();
  o.setup_pending_roots = {"/photos/line\nbreak", "/say \"cheese\"\\", "/写真/旅行", std::string("\x01\x1f\t", 3)};
  const std::string text = serialize_app_options(o);
  EXPECT_THAT(text, HasSubstr(R"(["/photos/line\nbreak","/say \"cheese\"\\","/写真/旅行","\u0001\u001f\t"])"));
  auto back = read(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, o);
}

// The values differ from the defaults on purpose: a changed member that the writer left out would
// be read back as its default and the records would no longer be equal.
TEST(AppOptionsJson, EveryMemberSurvivesARoundTrip) {
  AppOptions o = default_app_options();
  o.locale = "en";
  o.setup_started = o.setup_completed = true;
  o.scan_photos = false;
  o.auto_tag_on_first_scan = o.fast_index_preferred = true;
  o.detect_duplicates = false;
  o.auto_tag_pending_roots = {"/x"};
  o.slideshow = {3600, false, false, false};
  // 1e-7 and 1e21 lie outside the 1 to 100 that validation allows; they are here to try the number
  // format at both extremes. Each value must be written with enough digits to give back the same
  // double.
  o.printing.sizes_cm = {{0.1, 99.99}, {1e-7, 1e21}, {100, 1}, {3.25, 4.5}, {12.7, 17.8}};
  o.printing.high_quality_preview = o.printing.full_resolution = o.printing.lanczos8 = true;
  // Filled by position, so these values depend on the order in which UiOptions declares its
  // members.
  o.ui = {false, false, true, "dark", "tags", MediaSort::size, true};
  o.formats.video_3gp = o.formats.heif_ext = o.formats.tiff = false;
  o.face_detection_enabled = o.face_suggestions_enabled = false;
  o.face_group_threshold = 0;
  o.face_suggestion_threshold = 100;
  const std::string text = serialize_app_options(o);
  auto back = read(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, o);
  // Writing the record that was read back must give the same bytes again, so a load followed by a
  // save does not alter the text.
  EXPECT_EQ(serialize_app_options(*back), text);
  EXPECT_THAT(text, HasSubstr(R"("media_sort":"size")"));
}

// Only the exact names are accepted. A different case, a trailing space or a hyphen in place of
// the underscore gives nullopt, not a nearest match or a default.
TEST(AppOptionsJson, MediaSortNamesConvertBothWays) {
  for (MediaSort sort : {MediaSort::taken_at, MediaSort::filename, MediaSort::size}) {
    EXPECT_EQ(parse_media_sort(media_sort_name(sort)), sort);
  }
  EXPECT_EQ(media_sort_name(MediaSort::filename), "filename");
  for (const char* bad : {"", "date", "SIZE", "taken_at ", "taken-at"}) {
    EXPECT_EQ(parse_media_sort(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace torvel
