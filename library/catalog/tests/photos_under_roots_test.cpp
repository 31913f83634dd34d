// The extension rule of the photos-under-roots listing.
#include <gtest/gtest.h>

#include "library/catalog/photos_under_roots.h"

namespace torvel {
namespace {

TEST(PhotosUnderRoots, ExtensionIsAfterTheLastDotUnlessNoneCounts) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {{"IMG_0001.JPG", "jpg"},
               {"a.b.PnG", "png"},
               {"noext", ""},
               {".jpg", ""},
               {"..", ""},
               {"dot.", ""},
               {"x.Ä", "Ä"}};
  for (const Case& c : cases) EXPECT_EQ(photo_extension(c.name), c.ext) << c.name;
}

}  // namespace
}  // namespace torvel
