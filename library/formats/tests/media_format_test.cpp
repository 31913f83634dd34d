#include "library/formats/media_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace torvel {
namespace {

// What the code that reads the table relies on: one row per extension, switches that name one
// member each and no group, enabled places that order every row once, and videos (and only
// videos) read through ffmpeg, since the thumbnail road tells videos by kind and the thumbnail
// queue by decoder.
TEST(MediaFormats, TableRowsAreConsistent) {
  const auto formats = media_formats();
  ASSERT_FALSE(formats.empty());
  std::set<std::string_view> extensions, keys, groups;
  std::vector<int> places;
  for (const MediaFormat& f : formats) {
    SCOPED_TRACE(std::string(f.extension));
    EXPECT_TRUE(extensions.insert(f.extension).second) << "extension listed twice";
    EXPECT_TRUE(keys.insert(f.key).second) << "switch owned twice";
    if (!f.group.empty()) groups.insert(f.group);
    EXPECT_TRUE(std::all_of(f.extension.begin(), f.extension.end(),
                            [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }));
    EXPECT_NE(f.kind, MediaKind::Other);
    EXPECT_EQ(f.kind == MediaKind::Video, f.decoder == Decoder::Ffmpeg);
    if (!f.mime.empty() && f.kind == MediaKind::Photo) {
      EXPECT_TRUE(f.decoder == Decoder::Jpeg || f.decoder == Decoder::Signature)
          << "served as is but not decodable";
    }
    places.push_back(f.enabled_place);
  }
  for (std::string_view group : groups)
    EXPECT_EQ(keys.count(group), 0u) << group << " is a group and a row's switch";
  std::sort(places.begin(), places.end());
  for (std::size_t i = 0; i < places.size(); ++i) EXPECT_EQ(places[i], int(i + 1)) << "enabled places";
}

TEST(MediaFormats, LookupsFollowTheExtensionRule) {
  struct Case {
    const char* name;
    const char* extension;  // nullptr: no format
  };
  const Case cases[] = {
      {"IMG_1.JPG", "jpg"}, {"clip.M2TS", "m2ts"}, {"a.tar.tiff", "tiff"}, {".jpg", nullptr},
      {"photo.", nullptr},  {"a.jp", nullptr},     {"doc.txt", nullptr},   {"a.jp\xFF", nullptr},
  };
  for (const Case& c : cases) {
    const MediaFormat* found = media_format_for_name(c.name);
    EXPECT_EQ(found ? std::string(found->extension) : "", c.extension ? c.extension : "") << c.name;
  }
  // Exact bytes: the listings pass their entries through unchanged and hide nothing for "JPG".
  EXPECT_NE(find_media_format("jpg"), nullptr);
  EXPECT_EQ(find_media_format("JPG"), nullptr);
  EXPECT_EQ(find_media_format(""), nullptr);
  EXPECT_EQ(media_format_for_path("/photos/a.jpg/"), nullptr);
  EXPECT_EQ(decoder_for_path("/photos/b.PSD"), Decoder::Psd);
  EXPECT_EQ(decoder_for_path("/photos/b.txt"), Decoder::None);
}

}  // namespace
}  // namespace torvel
