// The listing, review and search commands through the real program (torvel --headless) on photos
// it scanned itself, with their analysis seeded through the tag storage and a prepared tagging
// environment whose interpreter runs the fake worker.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/lifecycle/tests/program_child.h"
#include "indexer/auto_tags/auto_tag_paths.h"
#include "indexer/auto_tags/tests/fake_vectors.h"
#include "indexer/auto_tags/tests/tagging_fixture.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ProgramChild;


// Drives the real program as a child process through JSON lines, over six small photos in two
// folders. The order matters: the fixture first lays out photos and a prepared tagging
// environment, start then adds the folder and waits for its scan, and only after that can seed
// attach analyses, because it works from the media rows the scan made. Tests send commands through
// call and compare the answers with the sidecar files and with later answers. Seeding writes
// straight to the program's database through a second connection, so listing and review need no
// worker; only the searches start one.
struct SeededPhoto {
  std::int64_t id = 0;
  std::string folder;
};

class TagCommandsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = base_.path() / "library";
    photos_ = base_.path() / "photos";
    for (const char* folder : {"a", "b"}) {
      for (int i = 0; i < 3; ++i) {
        // The JPEG start and end markers followed by the file's own name: 6 bytes each, with no
        // two files alike. No command here needs a picture that can be decoded, as the analyses
        // are seeded.
        testing::write_text(photos_ / folder / (std::string(folder) + std::to_string(i) + ".jpg"),
                            std::string("\xff\xd8\xff\xd9") + folder + std::to_string(i));
      }
    }
    prepare_environment();
  }

  // What a finished preparation leaves: the interpreter (here one that runs the fake worker in
  // place of the program's worker script), the model files and both markers.
  void prepare_environment() {
    const AutoTagPaths files = auto_tag_paths(library_);
    const fs::path worker = base_.path() / "worker" / "fake_worker.py";
    testing::install_script("fake_worker.py", worker);
    // Stands in for the interpreter: shift drops the first argument, the script the program wants
    // to run, and the fake worker takes its place with the remaining arguments unchanged. With
    // exec the worker replaces the shell, so it keeps the process id the program started and no
    // shell is left in between.
    testing::write_text(files.interpreter,
                        "#!/bin/sh\nshift\nexec /usr/bin/python3 " + worker.string() + " \"$@\"\n");
    // The file was written as plain text; the program can start it only with the execute
    // permission.
    fs::permissions(files.interpreter, fs::perms::owner_all);
    // The program's worker script is not there, so its requirements hash as empty.
    const fs::path requirements =
        fs::path(TORVEL_BINARY_DIR) / "app" / "entry" / "resources" / "auto-tags" / "requirements.txt";
    const std::string marker =
        auto_tag_readiness_text(fs::exists(requirements) ? testing::read_text(requirements) : "");
    testing::write_text(files.environment_marker, marker);
    testing::write_text(files.model / "config.json", "{}");
    testing::write_text(files.model / "model.safetensors", "weights");
    // The model's marker repeats the environment's text and adds the device on a line of its own.
    testing::write_text(files.model_marker, marker + "device=fake-cpu\n");
  }

  // The program with the photos' folder added and scanned.
  std::unique_ptr<ProgramChild> start() {
    // Expectations rather than assertions, because a GoogleTest assertion that aborts can't be
    // used in a function that returns a value.
    auto program = std::make_unique<ProgramChild>(library_);
    EXPECT_TRUE(call(*program, "add_folder", {{"path", photos_.string()}}).contains("ok"));
    EXPECT_TRUE(program->wait_line(
        [&](const std::string& line) {
          // Parsing without exceptions turns a line that isn't JSON into a discarded value, which
          // is_object rejects, so other output is passed over.
          const json doc = json::parse(line, nullptr, false);
          // The root is compared as well, so that the end of a scan of some other folder isn't
          // taken for this one.
          return doc.is_object() && doc.value("event", "") == "scan-progress" &&
                 doc["payload"]["root"] == photos_.string() && doc["payload"]["finished"] == true;
        },
        std::chrono::seconds(120)));
    return program;
  }

  // Sends one command and returns its answer, recognised only by an "ok" or "error" member.
  // Nothing ties an answer to its command, so a test must have the answer to one call before it
  // makes the next. Event lines in between are skipped, and without an answer the result is a JSON
  // null.
  static json call(ProgramChild& program, const std::string& cmd, const json& args) {
    program.send(json{{"cmd", cmd}, {"args", args}}.dump());
    json answer;
    EXPECT_TRUE(program.wait_line([&](const std::string& line) {
      json doc = json::parse(line, nullptr, false);
      if (!doc.is_object() || (!doc.contains("ok") && !doc.contains("error"))) return false;
      answer = doc;
      return true;
    })) << cmd;
    return answer;
  }

  // Saves an analysis for every scanned photo: `tags` and `embeddings` by file name (a photo
  // without an embedding is stored without one).
  std::map<std::string, std::int64_t> seed(const std::map<std::string, std::vector<ScoredConcept>>& tags,
                                           const std::map<std::string, std::vector<float>>& embeddings) {
    std::map<std::string, std::int64_t> ids;
    auto conn = open_library_db(library_paths(library_).library_db);
    EXPECT_TRUE(conn) << conn.error().text();
    const AutoTagCatalogue* catalogue = auto_tag_catalogue().value();
    // The time falls back to whole seconds where no nanoseconds were recorded: an mtime of 5 gives
    // 5000000000. Saving the analysis with the row's own size and time makes it count as current
    // for that photo.
    auto stmt =
        conn->prepare("SELECT id,filename,size,COALESCE(mtime_ns,mtime*1000000000) FROM media ORDER BY id");
    EXPECT_TRUE(stmt);
    while (*stmt->step()) {
      const std::string name = *stmt->column_text(1);
      const std::int64_t id = *stmt->column_int64(0);
      ids[name] = id;
      std::optional<std::span<const float>> embedding;
      // The span only refers to the vector in the caller's map, which outlives the save below.
      if (auto e = embeddings.find(name); e != embeddings.end()) embedding = e->second;
      const auto t = tags.find(name);
      // A photo that isn't named in `tags` is saved with an empty list, so it still counts as
      // analysed. That is why the counts report 6 completed with only three photos tagged.
      auto saved = save_auto_tag_result(*conn, *catalogue, id, *stmt->column_int64(2), *stmt->column_int64(3),
                                        kAutoTagModelKey, kAutoTagVocabRev, embedding,
                                        t == tags.end() ? std::vector<ScoredConcept>{} : t->second);
      EXPECT_TRUE(saved && *saved) << name;
    }
    EXPECT_EQ(ids.size(), 6u);
    return ids;
  }

  // The auto_tags entry of `file` in its folder's sidecar: concept -> status.
  std::map<std::string, std::string> sidecar_tags(const std::string& folder, const std::string& file) {
    const json doc = json::parse(testing::read_text(photos_ / folder / ".lumora-desk.json"), nullptr, false);
    std::map<std::string, std::string> out;
    // Text that doesn't parse to an object gives an empty map, so a broken sidecar shows up as a
    // failed comparison.
    if (!doc.is_object()) return out;
    for (const json& tag : doc["files"][file]["auto_tags"]["tags"]) out[tag["concept_id"]] = tag["status"];
    return out;
  }

  testing::TempDir base_;
  fs::path library_, photos_;
};

// Follows four suggestions through the commands: cat and dog on a0, bird on a1, cat on b0. One is
// accepted, the other three are rejected together, and after each step the answer, the counts and
// the sidecars must tell the same story.
TEST_F(TagCommandsProgram, ListingCountsAndReviewsReachTheCatalogueAndTheSidecars) {
  auto program = start();
  const auto ids = seed(
      {{"a0.jpg", {{"cat", 0.7f}, {"dog", 0.5f}}}, {"a1.jpg", {{"bird", 0.6f}}}, {"b0.jpg", {{"cat", 0.4f}}}}, {});
  const std::int64_t a0 = ids.at("a0.jpg"), a1 = ids.at("a1.jpg"), b0 = ids.at("b0.jpg");
  std::vector<std::int64_t> all;
  for (const auto& [name, id] : ids) all.push_back(id);

  // Rows by media id, then best score first; a0 listed twice comes once.
  const json a0_rows = json::array(
      {{{"media_id", a0}, {"concept_id", "cat"}, {"label", "cat"}, {"score", 0.7}, {"status", "suggested"}},
       {{"media_id", a0}, {"concept_id", "dog"}, {"label", "dog"}, {"score", 0.5}, {"status", "suggested"}}});
  const json b0_row = {
      {"media_id", b0}, {"concept_id", "cat"}, {"label", "cat"}, {"score", 0.4}, {"status", "suggested"}};
  // The scan may have given either photo the lower id, so the expected order is worked out from
  // the ids; the next line appends the other photo's rows.
  json expected = a0 < b0 ? a0_rows : json::array({b0_row});
  for (const json& row : a0 < b0 ? json::array({b0_row}) : a0_rows) expected.push_back(row);
  const json listed = call(*program, "list_auto_tags", {{"ids", {a0, a0, b0}}, {"locale", "en"}});
  // The scores were stored as floats, and 0.7f widened to a double is about 0.69999999. Equality
  // with 0.7 therefore also checks that the program writes the float in its short decimal form.
  EXPECT_EQ(listed["ok"], expected) << listed.dump();
  // Without a locale the labels come in Japanese.
  EXPECT_EQ(call(*program, "list_auto_tags", {{"ids", {a1}}})["ok"][0]["label"], "鳥");
  EXPECT_EQ(call(*program, "auto_tag_counts", {{"ids", all}})["ok"],
            json::parse(R"({"suggested":4,"accepted":0,"rejected":0,"completed":6,"error":0})"));

  // One tag accepted: the database and a0's sidecar entry hold it.
  EXPECT_EQ(call(*program, "set_auto_tag_status", {{"mediaId", a0}, {"conceptId", "cat"}, {"status", "accepted"}}),
            json::parse(R"({"ok":{"changed":1,"warnings":[]}})"));
  // The sidecar entry holds all tags of the photo, not just the changed one: dog is there too,
  // still as a suggestion.
  EXPECT_EQ(sidecar_tags("a", "a0.jpg"),
            (std::map<std::string, std::string>{{"cat", "accepted"}, {"dog", "suggested"}}));
  // A concept the catalogue does not know, and a status in the wrong case.
  EXPECT_EQ(
      call(*program, "set_auto_tag_status", {{"mediaId", a0}, {"conceptId", "unicorn"}, {"status", "rejected"}}),
      json::parse(R"({"ok":{"changed":0,"warnings":[]}})"));
  const json wrong_case =
      call(*program, "set_auto_tag_status", {{"mediaId", a0}, {"conceptId", "cat"}, {"status", "Accepted"}});
  EXPECT_EQ(wrong_case["error"],
            "invalid args `status` for command `set_auto_tag_status`: unknown variant `Accepted`, expected one of "
            "`suggested`, `accepted`, `rejected`");

  // Reject every remaining suggestion over both folders; folder b's sidecar cannot be written.
  testing::write_text(photos_ / "b" / ".lumora-desk.json", "{not json");
  // The accepted cat on a0 is not a suggestion any more, so the review must leave it alone
  // although a0 is among the ids.
  const json reviewed = call(*program, "review_auto_tags", {{"ids", all}, {"accept", false}});
  ASSERT_TRUE(reviewed.contains("ok")) << reviewed.dump();
  // All three count as changed, including the cat on b0: a sidecar that can't be written yields a
  // warning and doesn't undo the change in the database.
  EXPECT_EQ(reviewed["ok"]["changed"], 3);
  ASSERT_EQ(reviewed["ok"]["warnings"].size(), 1u);
  EXPECT_EQ(reviewed["ok"]["warnings"][0],
            translate_message("ja", "app.auto_tag_save_partial_failed", {{"dir", (photos_ / "b").string()}}));
  EXPECT_EQ(sidecar_tags("a", "a0.jpg"),
            (std::map<std::string, std::string>{{"cat", "accepted"}, {"dog", "rejected"}}));
  EXPECT_EQ(sidecar_tags("a", "a1.jpg"), (std::map<std::string, std::string>{{"bird", "rejected"}}));
  // The unreadable sidecar keeps its content; replacing it would destroy whatever else it held.
  EXPECT_EQ(testing::read_text(photos_ / "b" / ".lumora-desk.json"), "{not json");
  // The database has the rejection on b0 even though its sidecar lacks it: three rejected, one
  // accepted, and the total is still the four seeded tags.
  EXPECT_EQ(call(*program, "auto_tag_counts", {{"ids", all}})["ok"],
            json::parse(R"({"suggested":0,"accepted":1,"rejected":3,"completed":6,"error":0})"));
  // Nothing left to review: no change and no sidecar write.
  EXPECT_EQ(call(*program, "review_auto_tags", {{"ids", all}, {"accept", true}}),
            json::parse(R"({"ok":{"changed":0,"warnings":[]}})"));
}

TEST_F(TagCommandsProgram, SemanticSearchFindsTheSeededPhotosAndDropsOnesChangedOnDisk) {
  auto program = start();
  const std::vector<float> query = testing::fake_worker_vector("a red car");
  std::vector<float> close = query, opposite = query;
  // Flipping the sign of every fourth component lowers the score below the exact match but keeps
  // it above the opposite vector, so a0 has a definite place in between.
  for (std::size_t i = 0; i < close.size(); i += 4) close[i] = -close[i];
  for (float& v : opposite) v = -v;
  // a1 and b0 are analysed without an embedding, so a search can't return them: four hits at most
  // from six photos.
  const auto ids = seed({}, {{"a0.jpg", close}, {"a2.jpg", query}, {"b1.jpg", opposite}, {"b2.jpg", query}});

  const json first = call(*program, "semantic_search", {{"query", "  a red car "}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  std::vector<std::int64_t> hits;
  for (const json& hit : first["ok"]) hits.push_back(hit["media_id"]);
  // a2 and b2 have the same vector and so the same score; the tie is settled by the lower media
  // id. The spaces around the query must not change this ranking.
  EXPECT_EQ(hits, (std::vector<std::int64_t>{std::min(ids.at("a2.jpg"), ids.at("b2.jpg")),
                                             std::max(ids.at("a2.jpg"), ids.at("b2.jpg")), ids.at("a0.jpg"),
                                             ids.at("b1.jpg")}));
  EXPECT_EQ(first["ok"][0]["score"], 1.0);
  EXPECT_EQ(first["ok"][3]["filename"], "b1.jpg");

  // b2 rewritten after its analysis is no longer found.
  testing::write_text(photos_ / "b" / "b2.jpg", "another picture, longer than before");
  // The file has grown from 6 bytes to 35, so it no longer fits the size its analysis was saved
  // with. The other three keep their order.
  const json second = call(*program, "semantic_search", {{"query", "a red car"}});
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  hits.clear();
  for (const json& hit : second["ok"]) hits.push_back(hit["media_id"]);
  EXPECT_EQ(hits, (std::vector<std::int64_t>{ids.at("a2.jpg"), ids.at("a0.jpg"), ids.at("b1.jpg")}));

  // Both sides of the length limit through the whole program: 301 characters are refused with the
  // Japanese text, and 300 are answered with "ok", whatever the hits are.
  EXPECT_EQ(call(*program, "semantic_search", {{"query", std::string(301, 'x')}})["error"],
            translate_message("ja", "autoTags.queryLength"));
  EXPECT_TRUE(call(*program, "semantic_search", {{"query", std::string(300, 'x')}}).contains("ok"));
}

}  // namespace
}  // namespace torvel
