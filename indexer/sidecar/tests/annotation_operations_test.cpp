// The annotation operations: sidecar first, catalogue second, failed folders reported in folder
// order, values checked before anything is touched.
#include <gtest/gtest.h>

#include <filesystem>

#include "indexer/sidecar/annotation_operations.h"
#include "indexer/sidecar/sidecar_store.h"
#include "indexer/sidecar/tests/catalogue_fixture.h"

namespace torvel {
namespace {

using testing::read_file;
using testing::sidecar_of;
using testing::write_file;

class AnnotationLibrary : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    one = temp.sub("one");
    two = temp.sub("two");
    three = temp.sub("three");
    // one and three agree with the catalogue (no sidecar, no time); two's time is not its sidecar's.
    f1 = add_folder(one);
    f2 = add_folder(two, 1);
    f3 = add_folder(three);
    a = add_media(f1, "a.jpg", 0, 0);
    b = add_media(f2, "b.jpg", 1, 3);
    c = add_media(f3, "c.jpg", 0, 0);
    write_file(sidecar_of(two), "{corrupt");
  }
  std::string media(std::int64_t id) {
    return value("SELECT star || ',' || rating || ',' || rotate FROM media WHERE id = " + std::to_string(id));
  }
  std::string one, two, three;
  std::int64_t f1 = 0, f2 = 0, f3 = 0, a = 0, b = 0, c = 0;
};

TEST_F(AnnotationLibrary, StarWritesSidecarsThenCatalogueAndNamesFailedFolders) {
  const std::vector<std::int64_t> ids{c, 999, b, a};
  auto answer = set_star_in_library(paths, ids, true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, std::vector<std::string>{two});
  EXPECT_EQ(media(a), "1,1,0");
  EXPECT_EQ(media(b), "1,3,0");  // changed in the catalogue although its sidecar failed
  EXPECT_EQ(read_file(sidecar_of(two)), "{corrupt");
  EXPECT_NE(read_file(sidecar_of(one))->find("\"rating\": 1"), std::string::npos);
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder WHERE id = " + std::to_string(f1)),
            std::to_string(*sidecar_mtime_ms(one)));
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder WHERE id = " + std::to_string(f2)), "1");

  // Unstarring removes the last value: the sidecar goes and its time becomes NULL.
  ASSERT_EQ(set_star_in_library(paths, std::vector<std::int64_t>{a}, false).value(), std::vector<std::string>{});
  EXPECT_FALSE(read_file(sidecar_of(one)));
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder WHERE id = " + std::to_string(f1)), "NULL");
  EXPECT_EQ(media(a), "0,0,0");
}

TEST_F(AnnotationLibrary, RatingsAndTagsAreCheckedThenApplied) {
  EXPECT_EQ(set_rating_in_library(paths, {}, 7).error(), "rating must be between 0 and 5");
  EXPECT_EQ(edit_tag_in_library(paths, std::vector<std::int64_t>{a}, " \t\xE3\x80\x80", true).error(),
            "empty tag");
  EXPECT_EQ(set_rating_in_library(paths, {}, 3).value(), std::vector<std::string>{});

  ASSERT_TRUE(set_rating_in_library(paths, std::vector<std::int64_t>{a, c}, 4));
  EXPECT_EQ(media(a), "1,4,0");
  ASSERT_TRUE(set_rating_in_library(paths, std::vector<std::int64_t>{b}, 0));
  EXPECT_EQ(media(b), "0,0,0");

  const std::vector<std::int64_t> ids{a, a};
  ASSERT_TRUE(edit_tag_in_library(paths, ids, "\xE3\x80\x80 Sea  side ", true));
  ASSERT_TRUE(edit_tag_in_library(paths, ids, "Sea  side", true));
  EXPECT_EQ(value("SELECT group_concat(name) FROM tag WHERE media_id = " + std::to_string(a)), "Sea  side");
  EXPECT_NE(read_file(sidecar_of(one))->find("\"Sea  side\"\n"), std::string::npos);
  ASSERT_TRUE(edit_tag_in_library(paths, ids, "Sea  side", false));
  ASSERT_TRUE(edit_tag_in_library(paths, ids, "absent", false));
  EXPECT_EQ(value("SELECT count(*) FROM tag"), "0");
}

TEST_F(AnnotationLibrary, RotationTurnsEachItemOnceFromItsAngleBefore) {
  struct Case {
    std::int32_t current, delta;
    std::uint16_t angle;
  };
  for (const Case& w : {Case{0, 90, 90}, Case{270, 90, 0}, Case{0, -90, 270}, Case{0, 45, 0}, Case{90, 135, 180},
                        Case{0, -450, 270}, Case{90, 450, 180}, Case{INT32_MAX, 1, 180}}) {
    EXPECT_EQ(rotated_angle(w.current, w.delta), w.angle) << w.current << " + " << w.delta;
  }
  ASSERT_TRUE(rotate_in_library(paths, std::vector<std::int64_t>{a, a, b}, 90));
  EXPECT_EQ(media(a), "0,0,90");
  EXPECT_EQ(media(b), "1,3,90");
  EXPECT_NE(read_file(sidecar_of(one))->find("\"rotate\": 90"), std::string::npos);
  ASSERT_TRUE(rotate_in_library(paths, std::vector<std::int64_t>{a}, -90));
  EXPECT_EQ(media(a), "0,0,0");
  EXPECT_FALSE(read_file(sidecar_of(one)));
}

// The sidecar is written before the catalogue; when the catalogue then refuses the change, neither
// the next annotation of the folder nor anything else may make the sidecar look taken over: the next
// scan brings the catalogue to what the sidecar says.
TEST_F(AnnotationLibrary, CatalogueFailureAfterTheSidecarWriteIsMendedByTheNextScan) {
  const std::int64_t d = add_media(f1, "d.jpg");
  exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF rating ON media WHEN NEW.rating = 5 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const std::vector<std::int64_t> first{a};
  auto refused = set_rating_in_library(paths, first, 5);
  ASSERT_FALSE(refused);
  EXPECT_NE(read_file(sidecar_of(one))->find("\"rating\": 5"), std::string::npos);
  EXPECT_EQ(media(a), "0,0,0");
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder WHERE id = " + std::to_string(f1)),
            std::to_string(kUnmatchedSidecarTime));

  exec("DROP TRIGGER refuse");
  const std::vector<std::int64_t> next{d};
  ASSERT_TRUE(set_rating_in_library(paths, next, 3));
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder WHERE id = " + std::to_string(f1)),
            std::to_string(kUnmatchedSidecarTime));  // still not known to agree

  rescan_sidecars();
  EXPECT_EQ(media(a), "1,5,0");
  EXPECT_EQ(media(d), "1,3,0");
  // Agreement is known again: the next annotation records the sidecar's new time.
  ASSERT_TRUE(set_rating_in_library(paths, next, 4));
  EXPECT_EQ(value("SELECT sidecar_mtime FROM folder WHERE id = " + std::to_string(f1)),
            std::to_string(sidecar_mtime_ms(one).value()));
}

}  // namespace
// A root of the manifest may be a link the user named, and takes writes through it; a folder below
// a root was a real folder when it was catalogued, so a link in its place is refused and left
// untouched. A folder under no root is written from "/", through no link at all.
TEST_F(AnnotationLibrary, OnlyARootIsWrittenThroughALink) {
  const std::string real_root = temp.sub("real"), outside = temp.sub("outside");
  const std::string root = temp.path() + "/root", unlisted = temp.path() + "/unlisted";
  std::filesystem::create_directory_symlink(real_root, root);
  std::filesystem::create_directory_symlink(real_root, unlisted);
  std::filesystem::create_directory(real_root + "/sub");
  exec("INSERT INTO root (path, policy) VALUES ('" + root + "', 2)");
  const std::int64_t root_id = add_folder(root), sub_id = add_folder(root + "/sub");
  const std::int64_t unlisted_id = add_folder(unlisted);
  const std::int64_t top = add_media(root_id, "top.jpg"), below = add_media(sub_id, "below.jpg");
  const std::int64_t other = add_media(unlisted_id, "other.jpg");
  std::filesystem::rename(real_root + "/sub", real_root + "/sub.real");
  std::filesystem::create_directory_symlink(outside, real_root + "/sub");

  auto answer = set_rating_in_library(paths, std::vector<std::int64_t>{top, below, other}, 4);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (std::vector<std::string>{root + "/sub", unlisted}));
  EXPECT_NE(read_file(sidecar_of(real_root))->find("\"top.jpg\""), std::string::npos);
  EXPECT_EQ(read_file(sidecar_of(real_root))->find("\"other.jpg\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_TRUE(std::filesystem::is_empty(real_root + "/sub.real"));
}

}  // namespace torvel
