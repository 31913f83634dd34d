// The media detail lookups: the information record, the thumbnail captions with their merged
// tags, the id-to-path lookup, and the automatic-tag reader behind the captions.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "library/auto_tags/auto_tag_reader.h"
#include "library/catalog/media_details.h"
#include "library/catalog/tests/catalog_fixture.h"

namespace torvel {
namespace {

// Folder 1 is managed, folder 2 is not, folder 3's path ends with a separator.
//   1 a.jpg: tags "b", "A", "a"; 2 b.jpg: no tags; 3 c.jpg in the unmanaged folder;
//   4 beach.jpg: tag "Beach", accepted "beach", suggested "cat", rejected "dog";
//   5 e.jpg: tags "A", "a", " a ", accepted "cat"; 6 f.jpg in folder 3.
class MediaDetailsTest : public ::testing::Test {
 protected:
  // An automatic-tag scan counts as current when its size and time match the media row. Here mtime
  // 1000 is in seconds and mtime_ns 1000000000000 is the same moment in nanoseconds, and size 10
  // matches too, so the scans of 4 and 5 both start out current. Changing either column in a test
  // makes that media's tags stale.
  void SetUp() override {
    lib_.exec(
        "INSERT INTO folder (id, path, name, sort_key, managed) VALUES"
        " (1, '/p/trip', 'trip', '', 1), (2, '/p/off', 'off', '', 0), (3, '/p/slash/', 'slash', '', 1);"
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, taken_at,"
        " camera, edit, duration_ms) VALUES"
        " (1, 1, 'a.jpg', 0, 123, 1000, 4000, 3000, 1561939200000, 'Canon', '{\"e\":1}', NULL),"
        " (2, 1, 'b.mp4', 1, 456, 1000, 1920, 1080, NULL, NULL, NULL, 5000),"
        " (3, 2, 'c.jpg', 0, 1, 1000, 10, 10, NULL, NULL, NULL, NULL),"
        " (4, 1, 'beach.jpg', 0, 10, 1000, 20, 20, NULL, NULL, NULL, NULL),"
        " (5, 1, 'e.jpg', 0, 10, 1000, 30, 30, NULL, NULL, NULL, NULL),"
        " (6, 3, 'f.jpg', 0, 10, 1000, 40, 40, NULL, NULL, NULL, NULL);"
        "INSERT INTO tag (media_id, name) VALUES (1, 'b'), (1, 'A'), (1, 'a'), (4, 'Beach'),"
        " (5, 'a'), (5, 'A'), (5, ' a '), (3, 'hidden');"
        "INSERT INTO auto_tag_scan (media_id, size, mtime_ns, model_key, vocab_rev, state) VALUES"
        " (4, 10, 1000000000000, 'm', 6, 'complete'), (5, 10, 1000000000000, 'm', 6, 'complete');"
        "INSERT INTO auto_tag (media_id, concept_id, score, status) VALUES"
        " (4, 'beach', 0.9, 'accepted'), (4, 'cat', 0.8, 'suggested'), (4, 'dog', 0.7, 'rejected'),"
        " (5, 'cat', 0.5, 'accepted');");
  }

  // Unwraps the lookup for tests that expect success. A failed query is recorded as a non-fatal
  // failure and yields an empty vector, so callers must assert the size before they index the
  // result.
  std::vector<ThumbnailLabel> captions(std::vector<std::int64_t> ids, bool tags, const char* locale) {
    auto labels = query_media_dimensions(lib_.conn(), ids, tags, locale, concepts_);
    EXPECT_TRUE(labels.has_value());
    return labels ? *labels : std::vector<ThumbnailLabel>{};
  }

  // GoogleTest builds a new fixture object for each test, so rows that one test changes through
  // lib_ do not reach the next.
  catalogtest::TempLibrary lib_;
  std::vector<Concept> concepts_ = catalogtest::test_concepts();
};

TEST_F(MediaDetailsTest, MediaInfoOfManagedMediaWithTagsInBinaryOrder) {
  auto info = query_media_info(lib_.conn(), 1);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  // The value inside the result is itself optional, so this comparison also fails if no row was
  // found. The tags were inserted as "b", "A", "a" and come back by byte value, upper case before
  // lower case.
  EXPECT_EQ(
      *info,
      (MediaInfoRow{
          "a.jpg", "trip", 4000, 3000, 1561939200000, "Canon", 123, "{\"e\":1}", std::nullopt, {"A", "a", "b"}}));

  auto video = query_media_info(lib_.conn(), 2);
  // Both layers need checking: the outer one says that the query ran, the inner one that the media
  // was found.
  ASSERT_TRUE(video.has_value() && video->has_value());
  EXPECT_EQ((*video)->duration_ms, 5000);
  EXPECT_EQ((*video)->camera, std::nullopt);
  EXPECT_TRUE((*video)->tags.empty());

  // Media in an unmanaged folder looks the same to the caller as an id that does not exist: a
  // successful lookup with an empty value, not an error.
  for (const std::int64_t absent : {std::int64_t{3} /* unmanaged */, std::int64_t{99}}) {
    auto none = query_media_info(lib_.conn(), absent);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt) << absent;
  }
}

TEST_F(MediaDetailsTest, MediaInfoFailsOnAStoredValueOfTheWrongType) {
  for (const char* update :
       {"UPDATE media SET width = -1 WHERE id = 1", "UPDATE media SET size = 'big' WHERE id = 1",
        "UPDATE media SET camera = x'00' WHERE id = 1"}) {
    // The savepoint confines each bad value to its own pass, so every update is tested against
    // otherwise intact fixture data. ROLLBACK TO undoes the change but leaves the savepoint open,
    // which is why RELEASE follows.
    lib_.exec("SAVEPOINT s; " + std::string(update) + ";");
    auto info = query_media_info(lib_.conn(), 1);
    ASSERT_FALSE(info.has_value()) << update;
    EXPECT_EQ(info.error().kind, DbErrorKind::Sqlite);
    lib_.exec("ROLLBACK TO s; RELEASE s;");
  }
}

TEST_F(MediaDetailsTest, CaptionsComeInRequestOrderOnceEach) {
  // Id 5 is asked for twice, 3 is unmanaged and 99 does not exist, so five ids give two captions.
  // Skipped ids leave no placeholder; callers must match captions by media id and not by position.
  // Media 5 and 1 do have user tags, but the false argument keeps the tag lists empty.
  const auto labels = captions({5, 3, 1, 5, 99}, false, "ja");
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0], (ThumbnailLabel{5, "e.jpg", 30, 30, {}}));
  EXPECT_EQ(labels[1], (ThumbnailLabel{1, "a.jpg", 4000, 3000, {}}));
  EXPECT_TRUE(captions({}, true, "en").empty());
}

TEST_F(MediaDetailsTest, CaptionTagsMergeUserTagsAndAcceptedLabels) {
  // Media 4 shows that merging is by key and not by concept: in Japanese the label "ビーチ" has
  // another key than the user's "Beach", so both stay. Its suggested "cat" and rejected "dog"
  // appear in no locale. For media 5 a space sorts before "A", so " a " is kept, with its spaces,
  // as the spelling of all three tags.
  const struct {
    const char* locale;
    std::vector<std::string> tags4;
    std::vector<std::string> tags5;
  } cases[] = {
      // "Beach" and the English label "beach" have one key; so have " a ", "A" and "a", of which
      // the first in binary order is kept.
      {"en", {"Beach"}, {" a ", "cat"}},
      {"ja", {"Beach", "ビーチ"}, {" a ", "猫"}},
      {"EN", {"Beach", "ビーチ"}, {" a ", "猫"}},  // only exactly "en" asks for English
      {"fr", {"Beach", "ビーチ"}, {" a ", "猫"}},
  };
  for (const auto& c : cases) {
    const auto labels = captions({4, 5, 1}, true, c.locale);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0].tags, c.tags4) << c.locale;
    EXPECT_EQ(labels[1].tags, c.tags5) << c.locale;
    // Media 1 has no automatic tags, so its list is the same in every locale: "a" falls to "A",
    // which comes first in binary order.
    EXPECT_EQ(labels[2].tags, (std::vector<std::string>{"A", "b"})) << c.locale;
  }
}

TEST_F(MediaDetailsTest, MoreThan512IdsFailBeforeAnyQuery) {
  // Ids 1 to 512 are exactly at the limit and must pass. Only six of them exist in the fixture, so
  // the limit applies to the ids requested and not to the rows found.
  std::vector<std::int64_t> ids(512);
  std::iota(ids.begin(), ids.end(), 1);
  EXPECT_TRUE(query_media_dimensions(lib_.conn(), ids, true, "en", concepts_).has_value());

  ids.push_back(513);
  auto refused = query_media_dimensions(lib_.conn(), ids, true, "en", concepts_);
  ASSERT_FALSE(refused.has_value());
  // The error is a variant, and std::get throws if it holds another alternative, so the kind is
  // asserted first.
  ASSERT_TRUE(std::holds_alternative<ThumbnailLabelsLimitExceeded>(refused.error()));
  const auto& limit = std::get<ThumbnailLabelsLimitExceeded>(refused.error());
  EXPECT_EQ(limit.max, 512u);
  const MessageParams params = limit.message_params();
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0].name, "max");
  EXPECT_EQ(params[0].value, "512");

  // Even a connection that cannot run a query is not touched.
  Connection closed;
  // Tags are off this time, so the limit holds for plain captions as well.
  auto still_refused = query_media_dimensions(closed, ids, false, "en", concepts_);
  ASSERT_FALSE(still_refused.has_value());
  EXPECT_TRUE(std::holds_alternative<ThumbnailLabelsLimitExceeded>(still_refused.error()));
}

TEST_F(MediaDetailsTest, MediaPathJoinsFolderAndNameWhateverTheManagedFlag) {
  const struct {
    std::int64_t id;
    std::optional<std::filesystem::path> path;
  } cases[] = {
      {1, "/p/trip/a.jpg"},
      {3, "/p/off/c.jpg"},    // unmanaged folder
      {6, "/p/slash/f.jpg"},  // no doubled separator
      {99, std::nullopt},
  };
  for (const auto& c : cases) {
    // The lookup takes the library's paths and not the fixture's open connection, so it has to
    // reach the catalogue through its file.
    auto path = media_path(lib_.paths(), c.id);
    ASSERT_TRUE(path.has_value()) << path.error().text();
    EXPECT_EQ(*path, c.path) << c.id;
  }
}

TEST(MediaPath, AMissingCatalogueIsAnErrorAndIsNotCreated) {
  const auto dir = std::filesystem::temp_directory_path() / "torvel-catalog-missing-library";
  // Clears what an earlier run may have left: a failed ASSERT returns from the test before the
  // cleanup at its end.
  std::filesystem::remove_all(dir);
  // The directory has to exist so that only the database file is missing. An open that creates
  // files would then succeed, and the existence check below would catch it.
  std::filesystem::create_directories(dir);
  const LibraryPaths paths = library_paths(dir);
  auto path = media_path(paths, 1);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().kind, DbErrorKind::Sqlite);
  EXPECT_FALSE(path.error().text().empty());
  EXPECT_FALSE(std::filesystem::exists(paths.library_db));
  std::filesystem::remove_all(dir);
}

TEST_F(MediaDetailsTest, AutoTagReaderKeepsOnlyCurrentScansInManagedFolders) {
  // Media 5's file changed since its scan; its tag no longer counts.
  lib_.exec("UPDATE media SET size = 11 WHERE id = 5;");
  // Unlike the captions, the reader returns suggested and rejected tags too, each with its status,
  // so a caller that wants only accepted ones must filter. Naming 4 twice does not double its
  // rows.
  auto tags = load_auto_tags_for_media(lib_.conn(), std::vector<std::int64_t>{5, 4, 4}, "en", concepts_);
  ASSERT_TRUE(tags.has_value()) << tags.error().text();
  EXPECT_EQ(*tags, (std::vector<MediaAutoTag>{
                       {4, "beach", "beach", 0.9, AutoTagStatus::Accepted},
                       {4, "cat", "cat", 0.8, AutoTagStatus::Suggested},
                       {4, "dog", "dog", 0.7, AutoTagStatus::Rejected},
                   }));
  auto none = load_auto_tags_for_media(lib_.conn(), {}, "en", concepts_);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace torvel
