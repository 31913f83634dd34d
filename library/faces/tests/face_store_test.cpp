// Storing analysed photos: grouping into unnamed people, suggestions of named ones, the scan and
// error rows, and the person embeddings they keep current.
#include "library/faces/face_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "library/db/open.h"
#include "library/faces/face_listings.h"
#include "library/faces/face_vectors.h"
#include "library/faces/people_edits.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Runs the face store against a fresh library database for each test: SetUp opens it in a
// temporary directory and seeds folders and media, the tests save scan results through conn_, and
// scalar reads the tables back. Folder 1 is managed and folder 2 is not; media 1 to 4 are photos
// and 5 is a video. In folder 1 the capture times of photos 1, 2 and 3 are 3, 2 and 1, so id order
// and time order disagree.
class FaceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directory.
    dir_ = fs::temp_directory_path() / ("torvel-face-store-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    conn_ = open_library_db(dir_ / "library.db").value();
    ASSERT_TRUE(conn_.execute_batch(
        "INSERT INTO folder(id,path,name,sort_key,managed) VALUES(1,'/p','p','a',1),(2,'/q','q','b',0);"
        "INSERT INTO media(id,folder_id,filename,kind,size,mtime,width,height,taken_at) VALUES"
        "(1,1,'a.jpg',0,10,1,1,1,3),(2,1,'b.jpg',0,10,1,1,1,2),(3,1,'c.jpg',0,10,1,1,1,1),(4,2,'d.jpg',0,10,1,1,1,0),"
        "(5,1,'e.mp4',1,10,1,1,1,0);"));
  }
  void TearDown() override {
    // Assigning an empty connection lets go of the database before its files are deleted.
    conn_ = {};
    fs::remove_all(dir_);
  }
  // Size 10 and time 1000000000 are what next_unscanned_photo reports for the seeded rows, whose
  // mtime is 1.
  FacePhoto photo(std::int64_t id) { return {id, "/p/x.jpg", 10, 1000000000}; }
  // SQL NULL comes back as -1, which no id or count here uses; a query without a row fails the
  // expectation.
  std::int64_t scalar(const std::string& sql) {
    auto stmt = conn_.prepare(sql).value();
    EXPECT_TRUE(stmt.step().value());
    return stmt.column_is_null(0) ? -1 : stmt.column_int64(0).value();
  }
  fs::path dir_;
  Connection conn_;
};

// Scaled to length one, so the dot product of two such vectors is their cosine.
std::vector<float> unit(float a, float b) {
  std::vector<float> v{a, b};
  normalize_face_embedding(v);
  return v;
}

TEST_F(FaceStoreTest, GroupingJoinsAtTheThresholdAndNeverTwiceInOnePhoto) {
  // Photo 1: two equal faces found two persons; photo 2: a face at exactly the threshold of the
  // first person joins it, one just below founds a third.
  ASSERT_TRUE(save_face_scan_result(
      conn_, photo(1), {{0, 0, 0.1f, 0.1f, unit(1, 0)}, {0.5f, 0, 0.1f, 0.1f, unit(1, 0)}}, 0.6f, std::nullopt));
  // Equal embeddings score 1, well over 0.6, so only the shared photo keeps these two faces apart.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT person_id) FROM face"), 2);
  const float cos_at = 0.6f;
  std::vector<float> at{cos_at, std::sqrt(1 - cos_at * cos_at)};
  // `at` is (0.6, 0.8). The computed score serves as the threshold instead of 0.6f, so rounding
  // cannot push the face to either side of equality.
  const float score = embedding_dot(unit(1, 0), at);
  ASSERT_TRUE(save_face_scan_result(conn_, photo(2), {{0, 0, 0.1f, 0.1f, at}}, score, std::nullopt));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM person"), 2);
  EXPECT_EQ(
      scalar(
          "SELECT sample_count FROM person_embedding WHERE person_id=(SELECT person_id FROM face WHERE media_id=2)"),
      2);
  // Against (0, 1) the person with only (1, 0) scores 0, and the mean of (1, 0) and (0.6, 0.8)
  // scores about 0.45; both are under 0.6.
  ASSERT_TRUE(save_face_scan_result(conn_, photo(3), {{0, 0, 0.1f, 0.1f, unit(0, 1)}}, 0.6f, std::nullopt));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM person"), 3);
  // A non-finite embedding is not stored but counts as detected.
  ASSERT_TRUE(save_face_scan_result(conn_, photo(3), {{0, 0, 0.1f, 0.1f, {NAN, 1}}, {0, 0, 0.1f, 0.1f, {}}}, 0.6f,
                                    std::nullopt));
  // The second save for photo 3 also removed the face that the first one stored.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM face WHERE media_id=3"), 0);
  EXPECT_EQ(scalar("SELECT detected FROM face_scan WHERE media_id=3"), 2);
  // The person that lost its only face keeps its row but not its embedding.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM person"), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM person_embedding"), 2);
}

TEST_F(FaceStoreTest, NamedPersonsAreSuggestedNeverJoined) {
  ASSERT_TRUE(save_face_scan_result(conn_, photo(1), {{0, 0, 0.1f, 0.1f, unit(1, 0)}}, 0.5f, 0.5f));
  ASSERT_TRUE(create_named_person_from_face(conn_, scalar("SELECT id FROM face"), "  Ann "));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM person WHERE name='Ann'"), 1);
  // The cosine to Ann's face is about 0.99995, far over the 0.5 threshold, so a low score cannot
  // be why the face stays out of her person.
  ASSERT_TRUE(save_face_scan_result(conn_, photo(2), {{0, 0, 0.1f, 0.1f, unit(1, 0.01f)}}, 0.5f, 0.5f));
  const std::int64_t ann = scalar("SELECT id FROM person WHERE name='Ann'");
  EXPECT_NE(scalar("SELECT person_id FROM face WHERE media_id=2"), ann);
  EXPECT_EQ(scalar("SELECT suggested_person_id FROM face WHERE media_id=2"), ann);
  ASSERT_TRUE(save_face_scan_result(conn_, photo(3), {{0, 0, 0.1f, 0.1f, unit(1, 0.01f)}}, 0.5f, std::nullopt));
  // Without a suggestion threshold the column stays NULL, which scalar reports as -1.
  EXPECT_EQ(scalar("SELECT suggested_person_id FROM face WHERE media_id=3"), -1);
  // The listing's own suggestion, from the named persons' centroids.
  auto rows = query_faces(conn_, std::nullopt, false, 100, 0).value();
  ASSERT_TRUE(attach_face_suggestions(conn_, rows, true, face_similarity_threshold(85)));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].suggested_person_id);  // Ann's own face
  EXPECT_EQ(rows[1].suggested_person_id, ann);
  EXPECT_EQ(rows[1].suggested_person_name, "Ann");
  // Floats are compared exactly here, so arithmetic that lands one rounding step away fails.
  EXPECT_EQ(face_similarity_threshold(85), 0.55500007f);
  // U+3000 is white space outside ASCII; the name trims to nothing and is refused.
  EXPECT_EQ(create_named_person_from_face(conn_, 1, " \u3000").error().text(),
            "Invalid parameter name: name must not be empty");
  EXPECT_EQ(set_face_ignored(conn_, 999, true).error().text(), "Query returned no rows");
  // The 0 is a person id that matches no row; moving a face to no person takes std::nullopt
  // instead.
  EXPECT_EQ(assign_face_to_person(conn_, 1, 0).error().text(), "FOREIGN KEY constraint failed");
}

TEST_F(FaceStoreTest, NextPhotoErrorsAndCounts) {
  auto next = next_unscanned_photo(conn_, 10).value();
  ASSERT_EQ(next.size(), 3u);  // managed photos only, by folder order then capture time
  EXPECT_EQ(next[0], (FacePhoto{3, "/p/c.jpg", 10, 1000000000}));
  EXPECT_EQ(next[2].id, 1);
  ASSERT_TRUE(record_face_scan_error(conn_, next[0], "bad"));
  ASSERT_TRUE(save_face_scan_result(conn_, next[1], {{0, 0, 0.1f, 0.1f, unit(1, 0)}}, 0.5f, std::nullopt));
  next = next_unscanned_photo(conn_, 10).value();
  // Photo 3 has an error row and photo 2 a result, and either one takes a photo off the list.
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].id, 1);
  ASSERT_TRUE(clear_face_scan_errors(conn_));
  // Clearing the errors brings photo 3 back beside photo 1, while photo 2 keeps its result.
  EXPECT_EQ(next_unscanned_photo(conn_, 10).value().size(), 2u);
  EXPECT_EQ(face_scan_counts(conn_).value(), (FaceScanCounts{1, 3, 1}));
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  EXPECT_TRUE(std::regex_match(new_person_key(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(trim_unicode_space("\u00a0 a b\u3000\u202f"), "a b");
}

}  // namespace
}  // namespace torvel
