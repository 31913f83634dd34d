// The disabled and enabled extension lists that the format switches give.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/options/enabled_formats.h"

namespace torvel {
namespace {

using List = std::vector<std::string>;

// Checks the two lists derived from scan_photos and the format switches. Each case changes a
// default record, in which everything is enabled, and compares both lists including their order.
// The orders differ: enabled extensions follow kAllEnabled, with png before bmp, while disabled
// ones follow kPhotosInSwitchOrder and then kVideos, with bmp before png. A group switch that is
// off disables its extensions even though their own switches stay on.
const List kAllEnabled = {"jpg",  "jpeg", "jpe",  "png", "gif", "bmp", "webp", "tga",  "psd", "heic",
                          "heif", "tif",  "tiff", "cr2", "cr3", "nef", "arw",  "dng",  "orf", "rw2",
                          "raf",  "mp4",  "mov",  "m4v", "avi", "mkv", "mts",  "m2ts", "3gp", "wmv"};
const List kPhotosInSwitchOrder = {"jpg",  "jpeg", "jpe", "bmp", "gif", "png", "tga", "psd", "tif", "tiff", "webp",
                                   "heic", "heif", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"};
const List kVideos = {"mp4", "mov", "m4v", "avi", "mkv", "mts", "m2ts", "3gp", "wmv"};

// Keeps the order of list and ignores the order of removed, so the expected enabled lists stay in
// the order of kAllEnabled.
List without(List list, const List& removed) {
  std::erase_if(
      list, [&](const std::string& e) { return std::find(removed.begin(), removed.end(), e) != removed.end(); });
  return list;
}

List concat(List a, const List& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EnabledFormats, SwitchesGiveBothLists) {
  struct Case {
    const char* name;
    std::function<void(AppOptions&)> mutate;
    List disabled;
    List enabled;
  };
  // Switch names and extensions do not always match. tiff is the group switch for "tif" and
  // "tiff", and tiff_ext is the one for "tiff" alone; heif and heif_ext work the same way, and
  // video_3gp stands for "3gp".
  const Case cases[] = {
      {"defaults", [](AppOptions&) {}, {}, kAllEnabled},
      {"photos off", [](AppOptions& o) { o.scan_photos = false; }, kPhotosInSwitchOrder, kVideos},
      {"photos off and jpg off",
       [](AppOptions& o) {
         // The disabled list is not freed of duplicates here: "jpg" is expected once among the
         // photo extensions and again at the end for its own switch.
         o.scan_photos = false;
         o.formats.jpg = false;
       },
       concat(kPhotosInSwitchOrder, {"jpg"}), kVideos},
      {"jpg off", [](AppOptions& o) { o.formats.jpg = false; }, {"jpg"}, without(kAllEnabled, {"jpg"})},
      {"tiff group off",
       [](AppOptions& o) { o.formats.tiff = false; },
       {"tif", "tiff"},
       without(kAllEnabled, {"tif", "tiff"})},
      {"tiff_ext off",
       [](AppOptions& o) { o.formats.tiff_ext = false; },
       {"tiff"},
       without(kAllEnabled, {"tiff"})},
      {"heif_ext off",
       [](AppOptions& o) { o.formats.heif_ext = false; },
       {"heif"},
       without(kAllEnabled, {"heif"})},
      {"heic off", [](AppOptions& o) { o.formats.heic = false; }, {"heic"}, without(kAllEnabled, {"heic"})},
      {"video off, own switches on", [](AppOptions& o) { o.formats.video = false; }, kVideos,
       without(kAllEnabled, kVideos)},
      {"video_3gp off",
       [](AppOptions& o) { o.formats.video_3gp = false; },
       {"3gp"},
       without(kAllEnabled, {"3gp"})},
      {"dng off", [](AppOptions& o) { o.formats.dng = false; }, {"dng"}, without(kAllEnabled, {"dng"})},
      {"raw off and heif off, in switch order",
       [](AppOptions& o) {
         // The switches are turned off in the order raw, heif, bmp, but the expected list begins
         // with bmp: the order is fixed and does not follow the assignments.
         o.formats.raw = false;
         o.formats.heif = false;
         o.formats.bmp = false;
       },
       {"bmp", "heic", "heif", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"},
       without(kAllEnabled, {"bmp", "heic", "heif", "cr2", "cr3", "nef", "arw", "dng", "orf", "rw2", "raf"})},
      {"photos off and video off",
       [](AppOptions& o) {
         // The empty enabled list is the condition that validate_app_options refuses with
         // "options.no_enabled_formats".
         o.scan_photos = false;
         o.formats.video = false;
       },
       concat(kPhotosInSwitchOrder, kVideos),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppOptions o = default_app_options();
    c.mutate(o);
    EXPECT_EQ(disabled_extensions(o), c.disabled);
    EXPECT_EQ(enabled_extensions(o), c.enabled);
  }
}

// scan_photos stays on, so the result comes from the switches alone. Here each extension is listed
// once, although a group switch and its own switch may both be off.
TEST(EnabledFormats, EverySwitchOffEnablesNothing) {
  AppOptions o = default_app_options();
  auto& f = o.formats;
  // The switches are listed by hand. One added to FormatOptions has to be added here too, or it
  // keeps its default value.
  for (bool* b : {&f.jpg, &f.jpeg,     &f.jpe,  &f.bmp,  &f.gif,  &f.png,       &f.tga,   &f.psd, &f.tiff,
                  &f.tif, &f.tiff_ext, &f.webp, &f.heif, &f.heic, &f.heif_ext,  &f.raw,   &f.cr2, &f.cr3,
                  &f.nef, &f.arw,      &f.dng,  &f.orf,  &f.rw2,  &f.raf,       &f.video, &f.mp4, &f.mov,
                  &f.m4v, &f.avi,      &f.mkv,  &f.mts,  &f.m2ts, &f.video_3gp, &f.wmv}) {
    *b = false;
  }
  EXPECT_TRUE(enabled_extensions(o).empty());
  EXPECT_EQ(disabled_extensions(o), concat(kPhotosInSwitchOrder, kVideos));
}

}  // namespace
}  // namespace torvel
