// The table of still formats against the table of media formats: a row whose decoder word no entry
// reads, or a word read by name that two entries share, would leave its files without thumbnails
// without a word.
#include "indexer/imaging/still_format.h"

#include <gtest/gtest.h>

#include <string>

namespace torvel {
namespace {

TEST(StillFormatTable, EveryDecodedPhotoRowHasItsReader) {
  for (const MediaFormat& row : media_formats()) {
    if (row.kind != MediaKind::Photo) continue;
    EXPECT_EQ(reads_stills(row.decoder), row.decoder != Decoder::None) << row.extension;
  }
  EXPECT_FALSE(reads_stills(Decoder::Ffmpeg));
}

TEST(StillFormatTable, EachEntryHasOneRoadAndItsNameReachesIt) {
  for (const StillFormat* format : still_formats()) {
    const int roads =
        int{format->decode != nullptr} + int{format->preview != nullptr} + int{format->picture != nullptr};
    EXPECT_EQ(roads, 1);
    // An entry read by name, or with a road of its own, is found from a file's name alone.
    if (!format->by_name && format->decode != nullptr) continue;
    EXPECT_NE(format->decode == nullptr, format->by_name);
    bool named = false;
    for (const MediaFormat& row : media_formats()) {
      if (row.decoder != format->decoder) continue;
      named = true;
      EXPECT_EQ(still_format_for_path("/photos/a." + std::string(row.extension)), format) << row.extension;
    }
    EXPECT_TRUE(named);
  }
}

}  // namespace
}  // namespace torvel
