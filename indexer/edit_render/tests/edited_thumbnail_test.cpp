// The edited-thumbnail cache on a catalogue with a real photo: rendered after a save and stored
// under the key of the stored text, size and time; served from the cache while the key holds;
// rendered again when the edit, the size or the time changes; refused for photos without an edit;
// and failing as a whole when the cache row cannot be written.
#include "indexer/edit_render/edited_thumbnail.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "indexer/edit/edit.h"
#include "indexer/edit/edit_save.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/tests/image_fixtures.h"
#include "indexer/sidecar/tests/catalogue_fixture.h"
#include "library/db/open.h"

namespace torvel {
namespace {

class EditedThumbnail : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    folder = temp.sub("photos");
    photo = add_media(add_folder(folder), "a.png");
    plain = add_media(add_folder(temp.sub("other")), "b.png");
    write_photo();
  }
  void write_photo() {
    const auto png = testing::png_file(testing::solid_image(640, 480, {200, 120, 40}));
    testing::write_file(folder + "/a.png", std::string(png.begin(), png.end()));
  }
  void save(const char* text) {
    auto edit = edit_params_from_json(text);
    ASSERT_TRUE(edit);
    auto saved = save_edit(paths, photo, *edit, std::nullopt);
    ASSERT_TRUE(saved) << saved.error();
  }
  Result<std::vector<std::uint8_t>> thumbnail(std::int64_t id) { return edited_thumbnail(paths, id, video); }
  // The cached row as "key" ("" when there is none), read on thumbs.db.
  std::string cached_key() {
    auto thumbs = open_thumbs_db(paths.thumbs_db);
    EXPECT_TRUE(thumbs);
    auto stmt = thumbs->prepare("SELECT group_concat(key, ' ; ') FROM edited");
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->column_is_null(0) ? "" : *stmt->column_text(0);
  }

  std::string folder;
  std::int64_t photo = 0, plain = 0;
  VideoServices video = with_video_stand_ins({});
};

TEST_F(EditedThumbnail, RendersAfterASaveAndServesTheCacheWhileTheKeyHolds) {
  save(R"({"fill":0.3,"crop":[0,0,0.5,1]})");
  const std::string stored = value("SELECT edit FROM media WHERE id=" + std::to_string(photo));
  EXPECT_EQ(stored, R"({"crop":[0.0,0.0,0.5,1.0],"fill":0.3})");
  auto first = thumbnail(photo);
  ASSERT_TRUE(first) << first.error();
  auto decoded = decode_jpeg_scaled(*first, 0xFFFFFFFFu);
  ASSERT_TRUE(decoded);
  // 640 x 480 cropped to its left half (320 x 480), fitted to 256.
  EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(171u, 256u));
  EXPECT_EQ(cached_key(), "2|" + stored + "|10|5");

  // While the key holds nothing is rendered: the file can be gone. Saving the same edit again
  // keeps the key.
  std::filesystem::remove(folder + "/a.png");
  save(R"({"crop":[0,0,0.5,1],"fill":0.3})");
  auto again = thumbnail(photo);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);

  // A new edit, a new size or a new time renders again (the file is needed) and replaces the row.
  save(R"({"fill":0.5})");
  EXPECT_FALSE(thumbnail(photo));
  write_photo();
  ASSERT_TRUE(thumbnail(photo));
  EXPECT_EQ(cached_key(), R"(2|{"fill":0.5}|10|5)");
  exec("UPDATE media SET size=11 WHERE id=" + std::to_string(photo));
  ASSERT_TRUE(thumbnail(photo));
  exec("UPDATE media SET mtime=-6 WHERE id=" + std::to_string(photo));
  ASSERT_TRUE(thumbnail(photo));
  EXPECT_EQ(cached_key(), R"(2|{"fill":0.5}|11|-6)");

  // Once the edit is removed the photo is not edited any more; its cached row stays.
  save("{}");
  auto removed = thumbnail(photo);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "not edited: " + std::to_string(photo));
  EXPECT_EQ(cached_key(), R"(2|{"fill":0.5}|11|-6)");
}

TEST_F(EditedThumbnail, RefusesPhotosWithoutEditsAndFailsWhenTheRowCannotBeWritten) {
  EXPECT_EQ(thumbnail(plain).error(), "not edited: " + std::to_string(plain));
  EXPECT_EQ(thumbnail(7000).error(), "not edited: 7000");
  // A stored text that is not an edit (another program's sidecar) fails with the reader's message.
  exec("UPDATE media SET edit='{\"fill\":\"x\"}' WHERE id=" + std::to_string(photo));
  EXPECT_NE(thumbnail(photo).error().find("invalid type"), std::string::npos);

  save(R"({"glow":0.2})");
  {
    auto thumbs = open_thumbs_db(paths.thumbs_db);
    ASSERT_TRUE(thumbs);
    ASSERT_TRUE(thumbs->execute_batch(
        "CREATE TRIGGER no_room BEFORE INSERT ON edited BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  }
  auto failed = thumbnail(photo);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(cached_key(), "");
}

}  // namespace
}  // namespace torvel
