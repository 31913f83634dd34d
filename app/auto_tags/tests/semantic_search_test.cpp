// Visual search against the fake worker: the query's check and trimming, the admission against the
// runtime's status, the exchange with its faults (each ending with the status message of its
// outcome and no process left), and the freshness filter over photos on disk.
#include "app/auto_tags/semantic_search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "indexer/auto_tags/tests/fake_vectors.h"
#include "indexer/auto_tags/tests/tagging_fixture.h"
#include "indexer/files/file_stamp.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs perform_semantic_search against a scripted worker process and a real library database, with
// photos written to disk. The fixture supplies a ready runtime and one folder row; add_photo then
// creates a file, its media row and its stored embedding, which must agree for the photo to be
// found. A search reads the shared status and control for admission, sends the query to the
// worker, ranks the stored embeddings and drops photos whose file no longer fits its record. Tests
// therefore set status, control and worker behaviour before the call, and afterwards check the
// result, the status message and that the worker slot is empty.
std::string message_text(const char* key, MessageParams params = {}) {
  return translate_message(current_locale(), key, params);
}


// Sets access and modification time alike to an exact value, so that a photo's freshness depends
// on the test and not on when it ran. A failed assertion leaves only this helper, not the calling
// test.
void set_file_time(const std::filesystem::path& path, std::int64_t seconds, std::int64_t nanos) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class SemanticSearch : public testing::TaggingFixture<AutoTagState> {
 protected:
  void SetUp() override {
    TaggingFixture::SetUp();
    link_real_interpreter();
    // Admission refuses a search while the model isn't ready, so without this no test would get as
    // far as the worker.
    tags_->status.lock_ignoring_poison()->ready = true;
    photos_ = dir_ / "photos";
    std::filesystem::create_directories(photos_);
    auto conn = open_library_db(tags_->library_dir / "library.db");
    ASSERT_TRUE(conn) << conn.error().text();
    conn_ = std::move(*conn);
    // Every photo row inserted by add_photo refers to this folder by its id 1.
    ASSERT_TRUE(conn_.execute_batch("INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '" +
                                    photos_.string() + "', 'photos', 'photos', 1)"));
  }

  // A photo on disk with its analysis: its embedding `embedding`, recorded with the file's time
  // in nanoseconds or (`whole_seconds`) in seconds only.
  void add_photo(std::int64_t id, const std::vector<float>& embedding, bool whole_seconds = false) {
    const auto file = photos_ / ("p" + std::to_string(id) + ".jpg");
    testing::write_text(file, "photo " + std::to_string(id));
    // Each photo gets its own second and a fraction of .7: photo 3 is stamped 1700000003.7. The
    // fraction is what makes a record in whole seconds differ from the file's real time.
    set_file_time(file, 1'700'000'000 + id, 700'000'000);
    // Size and time are read back from the file instead of being assumed, so the record holds what
    // the file system really stored.
    const FileStamp stamp = stat_path_stamp(file).value();
    const auto size = static_cast<std::int64_t>(stamp.size);
    const auto nanos = static_cast<std::int64_t>(*stamp.modified);
    // Integer division cuts the fraction off: 1700000003700000000 ns becomes 1700000003 s.
    const std::int64_t seconds = nanos / 1'000'000'000;
    auto stmt = conn_.prepare(
        "INSERT INTO media (id, folder_id, filename, kind, size, mtime, mtime_ns, width, height) "
        "VALUES (?1, 1, ?2, 0, ?3, ?4, ?5, 1, 1)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_int64(1, id) && stmt->bind_text(2, file.filename().string()) &&
                stmt->bind_int64(3, size) && stmt->bind_int64(4, seconds));
    // A NULL mtime_ns marks a row known only to the second. The analysis below is then saved with
    // the seconds times 1000000000, so that row and analysis name the same time.
    ASSERT_TRUE(whole_seconds ? stmt->bind_null(5) : stmt->bind_int64(5, nanos));
    ASSERT_TRUE(stmt->run());
    const AutoTagCatalogue* catalogue = auto_tag_catalogue().value();
    auto saved = save_auto_tag_result(conn_, *catalogue, id, size, whole_seconds ? seconds * 1'000'000'000 : nanos,
                                      kAutoTagModelKey, kAutoTagVocabRev, std::span<const float>(embedding), {});
    // Two conditions: the call must not fail, and it must also report that the result was stored.
    ASSERT_TRUE(saved && *saved);
  }

  std::vector<std::int64_t> hit_ids(const std::vector<SemanticMatch>& hits) {
    std::vector<std::int64_t> ids;
    for (const SemanticMatch& hit : hits) ids.push_back(hit.media_id);
    return ids;
  }

  // Returns a copy, so the lock is released before the caller compares anything.
  AutoTagRunStatus status() { return *tags_->status.lock_ignoring_poison(); }

  std::filesystem::path photos_;
  Connection conn_;
};

TEST_F(SemanticSearch, FindsTheSeededPhotosBestFirstAndDropsThoseChangedOnDisk) {
  const std::vector<float> query = testing::fake_worker_vector("red car");
  std::vector<float> near = query;
  // Negating a component turns its share of the dot product from plus to minus. The score becomes
  // 1 minus twice the negated share, which places this photo between the exact match at 1 and the
  // opposite at -1.
  for (std::size_t i = 0; i < near.size(); i += 3) near[i] = -near[i];
  std::vector<float> opposite = query;
  for (float& v : opposite) v = -v;
  add_photo(1, near);
  add_photo(2, opposite);
  add_photo(3, query, true);  // recorded in whole seconds: the file's .7 s still match
  add_photo(4, query);
  add_photo(5, query);
  add_photo(6, query);
  // Photos 4 to 6 are all exact matches and would rank at the top, so their absence can only come
  // from the check on disk. Photo 4 has another size, photo 5 differs by a tenth of a second
  // within the same second, and photo 6 is gone.
  testing::write_text(photos_ / "p4.jpg", "rewritten, longer");
  set_file_time(photos_ / "p5.jpg", 1'700'000'005, 800'000'000);
  std::filesystem::remove(photos_ / "p6.jpg");

  // Spaces around the words do not reach the worker.
  auto hits = perform_semantic_search(*tags_, " \t red car\u3000");
  ASSERT_TRUE(hits) << hits.error();
  // Photo 2 is listed although it scores -1: results are ordered by score, with no lower limit
  // that would cut it off.
  EXPECT_EQ(hit_ids(*hits), (std::vector<std::int64_t>{3, 1, 2}));
  EXPECT_EQ((*hits)[0].score, 1.0f);
  EXPECT_EQ((*hits)[2].score, -1.0f);
  EXPECT_EQ(semantic_search_hits_json(std::span(*hits).first(1)),
            R"([{"media_id":3,"filename":"p3.jpg","score":1.0}])");
  EXPECT_NE(testing::read_text(beside_worker("requests.log")).find(R"({"query":"red car","type":"query"})"),
            std::string::npos);

  const AutoTagRunStatus after = status();
  EXPECT_FALSE(after.running);
  // The count in the message is taken after the check on disk: 3, not the 6 photos with an
  // embedding.
  EXPECT_EQ(after.message, message_text("autoTags.searchComplete", {{"count", "3"}}));
  EXPECT_FALSE(slot_pid());
}

TEST_F(SemanticSearch, QueriesAndStatesThatAreRefusedBeforeAnyWorkerStarts) {
  const std::string ideographic_spaces = "\u3000\u3000";
  std::string japanese_300;
  // The limit counts characters, not bytes: 300 of these take 900 bytes in UTF-8 and must still be
  // admitted.
  for (int i = 0; i < 300; ++i) japanese_300 += "猫";
  struct Case {
    const char* name;
    std::string query;
    std::function<void(AutoTagRunStatus&, AutoTagControl&)> state;
    const char* key;  // none: admitted
  };
  const auto as_is = [](AutoTagRunStatus&, AutoTagControl&) {};
  const std::vector<Case> cases = {
      {"blank", " \t\n" + ideographic_spaces, as_is, "autoTags.queryLength"},
      {"301 characters", std::string(301, 'a'), as_is, "autoTags.queryLength"},
      {"preparing, model not ready", "cat",
       [](AutoTagRunStatus& s, AutoTagControl&) {
         s.preparing = true;
         s.ready = false;
       },
       "autoTags.searchBusy"},
      {"another job running", "cat", [](AutoTagRunStatus& s, AutoTagControl&) { s.running = true; },
       "autoTags.searchBusy"},
      {"model not ready", "cat", [](AutoTagRunStatus& s, AutoTagControl&) { s.ready = false; },
       "autoTags.searchModelRequired"},
      {"shutting down", "cat", [](AutoTagRunStatus&, AutoTagControl& c) { c.shutdown_requested = true; },
       "autoTags.genericFailure"},
      {"300 multi-byte characters", japanese_300, as_is, nullptr},
  };
  for (const Case& c : cases) {
    // Status and control are replaced as a whole for each case, so nothing a former case set, such
    // as the shutdown request, carries over into the next.
    AutoTagRunStatus before;
    before.ready = true;
    before.message = "before";
    AutoTagControl control;
    c.state(before, control);
    *tags_->status.lock_ignoring_poison() = before;
    *tags_->control.lock_ignoring_poison() = control;
    auto hits = perform_semantic_search(*tags_, c.query);
    if (c.key == nullptr) {
      ASSERT_TRUE(hits) << c.name << ": " << hits.error();
      // No photo was added, so the admitted query succeeds with a count of 0.
      EXPECT_EQ(status().message, message_text("autoTags.searchComplete", {{"count", "0"}})) << c.name;
      continue;
    }
    ASSERT_FALSE(hits) << c.name;
    EXPECT_EQ(hits.error(), message_text(c.key)) << c.name;
    EXPECT_EQ(status(), before) << c.name;  // refused before admission: the status stays
  }
  // Only the admitted query reached a worker.
  const std::string requests = testing::read_text(beside_worker("requests.log"));
  // Equal first and last positions mean that no second query request was logged.
  EXPECT_EQ(requests.find(R"("type":"query")"), requests.rfind(R"("type":"query")"));
  // "cat" was the query of the refused cases whose text itself was valid, so its absence shows
  // that the state alone stopped them.
  EXPECT_EQ(requests.find("cat"), std::string::npos);
}

TEST_F(SemanticSearch, WorkerFaultsEndWithTheClassifiedTextAndNoProcessLeft) {
  // This photo matches the query exactly, so an empty result can't be put down to an empty
  // library.
  add_photo(1, testing::fake_worker_vector("cat"));
  struct Case {
    const char* name;
    json behaviour;
    bool succeeds;       // with no hits
    bool hangs = false;  // meets a short reply limit; the others fail on what they do, however slowly
  };
  const std::vector<Case> cases = {
      {"another revision", {{"revision", "0000"}}, false},
      {"exit code 1 after stopped", {{"exit_after_stopped", 1}}, false},
      {"no answer to the query", {{"on", {{"query", "hang"}}}}, false, true},
      {"crash on the query", {{"on", {{"query", "crash"}}}}, false},
      {"garbage for the query", {{"on", {{"query", "garbage"}}}}, false},
      {"767 numbers", {{"dimensions", 767}}, true},
  };
  for (const Case& c : cases) {
    script_worker(c.behaviour);
    // Only the hanging worker has to run into the limit, and 1 s keeps that case short. The others
    // get 60 s, so that on a slow machine they still fail by their scripted fault and not by a
    // timeout.
    tags_->limits.reply = c.hangs ? 1s : 60s;
    auto hits = perform_semantic_search(*tags_, "cat");
    // A query vector one number short doesn't count as a failed exchange: the search completes,
    // but finds nothing.
    if (c.succeeds) {
      ASSERT_TRUE(hits) << c.name << ": " << hits.error();
      EXPECT_TRUE(hits->empty()) << c.name;
      EXPECT_EQ(status().message, message_text("autoTags.searchComplete", {{"count", "0"}})) << c.name;
    } else {
      ASSERT_FALSE(hits) << c.name;
      EXPECT_EQ(hits.error(), message_text("autoTags.genericFailure")) << c.name;
      // The caller and the polled status must give the same text, since either may be what the
      // user sees.
      EXPECT_EQ(status().message, hits.error()) << c.name;
    }
    // Checked for failures too: a running flag left set would make the next search be refused as
    // busy.
    EXPECT_FALSE(status().running) << c.name;
    EXPECT_FALSE(slot_pid()) << c.name;
  }
}

}  // namespace
}  // namespace torvel
