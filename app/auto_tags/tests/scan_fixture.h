// A tagging runtime over a scratch library holding real JPEG photos, with the fake worker ready to
// scan: the photos are catalogued as the indexer would (size and modification time), and each
// photo's preview size picks the concept whose prompt seeds its image vector, so the suggestions
// a scan must give are known.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/auto_tags/auto_tag_scan.h"
#include "indexer/auto_tags/photo_analysis.h"
#include "indexer/auto_tags/setup_failure.h"
#include "indexer/auto_tags/worker_protocol.h"
#include "indexer/auto_tags/tests/tagging_fixture.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/auto_tags/concept_catalogue.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel::testing {

inline std::string status_text(const char* key, const MessageParams& params = {}) {
  return translate_message(current_locale(), key, params);
}

// The vocabulary's cache file as the fake worker wrote it for the first scan that succeeded, kept
// in the build tree; later tests start from it (the worker reuses a file of its key), so that only
// one test pays for embedding the whole vocabulary.
inline fs::path shared_cache() { return fs::path(TORVEL_BINARY_DIR) / "fake-text-embeddings.bin"; }

// Makes the shared cache where no test has yet, by one labels exchange with a fake worker of its
// own in `scratch` (so that no test's logs see it), with no time limit: for a test whose worker
// must answer its labels request within a short reply limit, which embedding the whole
// vocabulary on a loaded machine would not keep. False when the worker failed.
inline bool make_shared_cache(const fs::path& scratch) {
  if (fs::exists(shared_cache())) return true;
  const fs::path dir = scratch / "cache-maker";
  const fs::path worker = dir / "worker.py";
  install_script("fake_worker.py", worker);
  write_text(dir / "fake_worker.json", R"({"labels_reply":"cache"})");
  const fs::path cache = dir / "text-embeddings.bin";
  const nlohmann::json labels = {{"type", "labels"},
                                 {"labels", automatic_concept_prompts(**auto_tag_catalogue(), "ja")},
                                 {"cache_path", cache.string()},
                                 {"model_revision", kAutoTagModelRevision},
                                 {"vocab_hash", auto_tag_vocab_hash()}};
  write_text(dir / "requests", labels.dump() + "\n" + R"({"type":"shutdown"})" + "\n");
  const std::string command = "/usr/bin/python3 '" + worker.string() + "' scan --model-dir '" +
                              (dir / "model").string() + "' < '" + (dir / "requests").string() +
                              "' > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(cache)) return false;
  const fs::path part = shared_cache().string() + "." + std::to_string(::getpid());
  std::error_code ec;
  fs::copy_file(cache, part, ec);
  fs::rename(part, shared_cache(), ec);
  return fs::exists(shared_cache());
}

// A photo of w x h pixels in one colour, as JPEG bytes.
inline std::vector<std::uint8_t> photo_jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t shade = 120) {
  Rgb8Image image{w, h, {}};
  image.pixels.assign(std::size_t{w} * h * 3, shade);
  return *encode_jpeg(image, 85);
}

// The id and prompt of the first automatic concept from the n-th on whose prompt no other concept
// shares (two concepts of one prompt get one vector, so both would be suggested).
inline std::pair<std::string, std::string> automatic_concept(std::size_t n) {
  const AutoTagCatalogue& catalogue = **auto_tag_catalogue();
  const std::vector<const Concept*> concepts = automatic_concepts(catalogue);
  std::map<std::string, int> uses;
  for (const Concept* entry : concepts) ++uses[concept_prompt(*entry, "ja")];
  while (uses[concept_prompt(*concepts.at(n), "ja")] > 1) ++n;
  return {concepts[n]->id, concept_prompt(*concepts[n], "ja")};
}

class ScanFixture : public TaggingFixture<AutoTagState> {
 protected:
  void SetUp() override {
    TaggingFixture::SetUp();
    link_real_interpreter();
    photos_ = dir_ / "photos";
    fs::create_directories(photos_);
    auto conn = open_library_db(library_paths(tags_->library_dir).library_db);
    ASSERT_TRUE(conn) << conn.error().text();
    conn_.emplace(std::move(*conn));
    exec("INSERT INTO folder (id, path, name, sort_key, managed) VALUES (1, '" + photos_.string() +
         "', 'photos', 'photos', 1), (2, '" + (photos_ / "other").string() + "', 'other', 'other', 0)");
    behaviour_ = {{"labels_reply", "cache"}};
    tags_->limits.ready = tags_->limits.reply = std::chrono::seconds(60);
  }

  void exec(const std::string& sql) {
    auto done = conn_->execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().text();
  }

  // Writes a w x h photo and catalogues it in `folder` with the file's own stamp, its time to the
  // nanosecond unless `whole_seconds`. Its preview seeds the vector of `seed_prompt` when given.
  std::int64_t add_photo(const std::string& name, std::uint32_t w, std::uint32_t h,
                         const std::string& seed_prompt = "", int folder = 1, int kind = 0,
                         bool whole_seconds = false) {
    const fs::path path = (folder == 1 ? photos_ : photos_ / "other") / name;
    const auto bytes = photo_jpeg(w, h, static_cast<std::uint8_t>(40 + next_id_ * 7));
    write_text(path, std::string(bytes.begin(), bytes.end()));
    const PhotoStamp stamp = *photo_file_stamp(path);
    const std::int64_t id = next_id_++;
    exec("INSERT INTO media (id, folder_id, filename, kind, size, mtime, mtime_ns, width, height) VALUES (" +
         std::to_string(id) + ", " + std::to_string(folder) + ", '" + name + "', " + std::to_string(kind) + ", " +
         std::to_string(stamp.size) + ", " + std::to_string(stamp.mtime_ns / 1'000'000'000) + ", " +
         (whole_seconds ? std::string("NULL") : std::to_string(stamp.mtime_ns)) + ", " + std::to_string(w) + ", " +
         std::to_string(h) + ")");
    // The preview keeps the proportions within 768 pixels (exact for the sizes the tests use).
    const std::uint32_t edge = std::max(w, h);
    const std::uint32_t pw = edge > kAutoTagPreviewEdge ? w * kAutoTagPreviewEdge / edge : w;
    const std::uint32_t ph = edge > kAutoTagPreviewEdge ? h * kAutoTagPreviewEdge / edge : h;
    if (!seed_prompt.empty())
      behaviour_["image_seeds"][std::to_string(pw) + "x" + std::to_string(ph)] = seed_prompt;
    return id;
  }

  // Scans `ids` as the scan thread does, with the status as a start leaves it.
  AutoTagRunStatus scan(const std::vector<std::int64_t>& ids) {
    script_worker(behaviour_);
    {
      auto status = tags_->status.lock_ignoring_poison();
      status->ready = status->running = true;
    }
    const fs::path cache = files().dir / "text-embeddings.bin";
    std::error_code ec;
    if (!fs::exists(cache) && fs::exists(shared_cache())) fs::copy_file(shared_cache(), cache, ec);
    auto_tag_scan_thread(tags_, ids);
    if (!fs::exists(shared_cache()) && fs::exists(cache) && tags_->status.lock_ignoring_poison()->failed == 0) {
      const fs::path part = shared_cache().string() + "." + std::to_string(::getpid());
      fs::copy_file(cache, part, ec);
      fs::rename(part, shared_cache(), ec);
    }
    return *tags_->status.lock_ignoring_poison();
  }

  // "concept:status" of the photo's tags, with the score rounded to two places.
  std::vector<std::string> tags_of(std::int64_t id) {
    std::vector<std::string> out;
    auto st = conn_->prepare("SELECT concept_id, status, printf('%.2f', score) FROM auto_tag WHERE media_id = " +
                             std::to_string(id) + " ORDER BY concept_id");
    while (st && st->step().value_or(false)) {
      out.push_back(st->column_text(0).value_or("") + ":" + st->column_text(1).value_or("") + ":" +
                    st->column_text(2).value_or(""));
    }
    return out;
  }

  // The photo's scan row: "state" or "state:error", empty without one.
  std::string scan_row(std::int64_t id) {
    auto st = conn_->prepare("SELECT state, error FROM auto_tag_scan WHERE media_id = " + std::to_string(id));
    if (!st || !st->step().value_or(false)) return "";
    auto error = st->column_optional_text(1).value_or(std::nullopt);
    return st->column_text(0).value_or("") + (error ? ":" + *error : "");
  }

  std::size_t lines_of(const std::string& file) {
    const std::string text = read_text(beside_worker(file));
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Every process the fake worker started, from its pid log.
  std::vector<pid_t> worker_pids() {
    std::vector<pid_t> pids;
    std::istringstream lines(read_text(beside_worker("pids.log")));
    for (pid_t pid = 0; lines >> pid;) pids.push_back(pid);
    return pids;
  }

  fs::path photos_;
  std::optional<Connection> conn_;
  nlohmann::json behaviour_;
  std::int64_t next_id_ = 1;
};

}  // namespace torvel::testing
