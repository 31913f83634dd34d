#include "indexer/files/media_kind.h"

#include <gtest/gtest.h>

namespace torvel {
namespace {

TEST(MediaKind, ClassifiesByExtensionOnly) {
  struct Case {
    std::string path;
    MediaKind kind;
  };
  const Case cases[] = {
      {"IMG_0001.JPG", MediaKind::Photo},
      {"a.Jpeg", MediaKind::Photo},
      {"clip.M2TS", MediaKind::Video},
      {"x.3GP", MediaKind::Video},
      {"/photos/2024/raw.cr3", MediaKind::Photo},
      {"/photos/2024/RAW.Rw2", MediaKind::Photo},
      {"a.tar.jpg", MediaKind::Photo},
      {"a.txt.jpg", MediaKind::Photo},
      {"a.jpg.txt", MediaKind::Other},
      {"a.jpg.bak", MediaKind::Other},
      {"movie.mpg", MediaKind::Other},
      {"scan.jfif", MediaKind::Other},
      {"pic.avif", MediaKind::Other},
      {"doc.txt", MediaKind::Other},
      {"noextension", MediaKind::Other},
      {".jpg", MediaKind::Other},
      {"photo.", MediaKind::Other},
      {"..", MediaKind::Other},
      {"/photos/..", MediaKind::Other},
      {"", MediaKind::Other},
      {"/", MediaKind::Other},
      {"/photos/a.jpg/", MediaKind::Other},  // a folder named like a photo
      {"a.jp", MediaKind::Other},
      {"a.jpegs", MediaKind::Other},
      {"a.m2t", MediaKind::Other},
      {"..jpg", MediaKind::Photo},  // not only dot first: the last dot starts "jpg"
      {"a.\xEF\xBD\x8A\xEF\xBD\x90\xEF\xBD\x87", MediaKind::Other},  // full-width "jpg"
      {"a.JP\xC3\x89", MediaKind::Other},         // accented letter is not lower-cased into a match
      {"a.jp\xFF", MediaKind::Other},             // extension not valid UTF-8
      {"bad\xFF\xFEname.mov", MediaKind::Video},  // invalid bytes before the last dot do not matter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_kind_for_path(c.path), c.kind) << "path: " << c.path;
  }
}

TEST(MediaKind, StoredNumbersAreFixed) {
  EXPECT_EQ(static_cast<int>(MediaKind::Photo), 0);
  EXPECT_EQ(static_cast<int>(MediaKind::Video), 1);
  EXPECT_EQ(static_cast<int>(MediaKind::Other), 2);
}

}  // namespace
}  // namespace torvel
