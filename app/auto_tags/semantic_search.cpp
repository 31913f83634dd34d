/*
 * Runs a visual search from the raw query to the list of hits. perform_semantic_search trims the
 * query, claims the shared status under the control lock and hands over to run_semantic_search.
 * That function gets the query's embedding from a worker, ranks the stored photos against it and
 * drops those whose files have changed. Back in perform_semantic_search, failures and exceptions
 * alike become one closing text, and `running` is cleared. Turning the hits into JSON is a
 * separate step for the caller.
 */
#include "app/auto_tags/semantic_search.h"

#include <exception>
#include <limits>
#include <optional>

#include "indexer/auto_tags/python_worker.h"
#include "indexer/auto_tags/setup_failure.h"
#include "indexer/auto_tags/worker_protocol.h"
#include "indexer/files/file_stamp.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/unicode/unicode_text.h"
#include "library/core/json_writer.h"
#include "library/core/utf8.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The file's present (size, time in nanoseconds since 1970), or none when it cannot be read or
// does not fit the catalogue's signed 64-bit values.
std::optional<std::pair<std::int64_t, std::int64_t>> present_version(const std::filesystem::path& path) {
  auto stamp = stat_path_stamp(path);
  if (!stamp || !stamp->modified) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Compared while still unsigned, because a larger value would turn negative in the casts below.
  if (stamp->size > kMax || *stamp->modified > kMax) return std::nullopt;
  return std::pair{static_cast<std::int64_t>(stamp->size), static_cast<std::int64_t>(*stamp->modified)};
}

}  // namespace

std::optional<std::string> trimmed_search_query(std::string_view query) {
  std::string trimmed = trim_unicode_whitespace(query);
  std::size_t characters = 0;
  // Advances by whole characters, not bytes: a query of one kanji is 3 bytes long but counts as 1.
  for (std::size_t i = 0; i < trimmed.size(); i += utf8_step(trimmed, i).length) ++characters;
  if (characters == 0 || characters > kSearchQueryMaxCharacters) return std::nullopt;
  return trimmed;
}

Result<std::vector<SemanticMatch>> perform_semantic_search(AutoTagState& tags, std::string_view query) {
  const std::optional<std::string> trimmed = trimmed_search_query(query);
  if (!trimmed) return Err(localised("autoTags.queryLength"));

  // Admission: `running` is the exclusion between searches, scans and preparations, tested and
  // set under the status lock inside the control lock, as the scan's start does.
  std::optional<AutoTagJob> job;
  {
    auto control = tags.control.lock();
    if (!control) return Err(auto_tag_state_unavailable());
    // The order decides the answer: a shutdown comes before a busy status, and that before a model
    // that is not ready.
    if ((*control)->shutdown_requested) return Err(localised("autoTags.genericFailure"));
    auto status = tags.status.lock();
    if (!status) return Err(auto_tag_state_unavailable());
    if ((*status)->preparing || (*status)->running) return Err(localised("autoTags.searchBusy"));
    if (!(*status)->ready) return Err(localised("autoTags.searchModelRequired"));
    (*status)->running = true;
    (*status)->done = 0;
    (*status)->total = 0;
    (*status)->failed = 0;
    (*status)->message = LocalText::message("autoTags.searchLoadingModel");
    status->native().unlock();
    // Still inside the control lock. It clears the stop left by an earlier run, and a shutdown
    // cannot slip in between the check above and this line.
    tags.stop_requested.store(false);
    // Counted in before the control lock is released, so a shutdown either refuses this search or
    // finds it among the jobs it waits for.
    job.emplace(tags);
  }

  // A reader thread that cannot be started throws; the search then ends as a failure like any
  // other, so that `running` is cleared and the slot emptied.
  Result<std::vector<SemanticMatch>> found = Err(std::string());
  try {
    found = run_semantic_search(tags, *trimmed);
  } catch (const std::exception& e) {
    found = Err(std::string(e.what()));
  }
  std::string outcome;
  if (!found) {
    // Runs before `running` is cleared, so that the next search or scan is not admitted while this
    // worker still holds the slot.
    stop_worker_process(tags);
    outcome = setup_failure_message(found.error());
  } else {
    outcome = localised("autoTags.searchComplete", {{"count", std::to_string(found->size())}});
  }
  // The job is counted out only when the function returns, after this closing status.
  if (auto status = tags.status.lock()) {
    (*status)->running = false;
    (*status)->message = outcome;
  }
  if (!found) return Err(std::move(outcome));
  return found;
}

Result<std::vector<SemanticMatch>> run_semantic_search(AutoTagState& tags, const std::string& query) {
  // The embedding comes first, so no database connection is held open while the worker loads its
  // model.
  auto embedding = query_embedding_of_fresh_worker(tags, query);
  if (!embedding) return Err(std::move(embedding.error()));

  auto conn = open_library_db_readonly(library_paths(tags.library_dir).library_db);
  if (!conn) return Err("library_open_failed: " + conn.error().text());
  auto ranked = rank_semantic_matches(*conn, kAutoTagModelKey, *embedding, kSemanticSearchHits);
  if (!ranked) return Err("indexed_photos_query_failed: " + ranked.error().text());
  // Filters after the ranking has been cut to kSemanticSearchHits and does not refill: if 3 of 40
  // hits have changed on disk, 37 are returned.
  keep_unchanged_hits(*ranked);
  return std::move(*ranked);
}

void keep_unchanged_hits(std::vector<SemanticMatch>& matches) {
  std::erase_if(matches, [](const SemanticMatch& match) {
    const auto present = present_version(match.path);
    if (!present || present->first != match.size) return true;
    const std::int64_t time =
        match.has_mtime_ns ? present->second : present->second / kNanosPerSecond * kNanosPerSecond;
    return time != match.mtime_ns;
  });
}

std::string semantic_search_hits_json(std::span<const SemanticMatch> matches) {
  JsonWriter w;
  w.begin_array();
  for (const SemanticMatch& match : matches) {
    w.begin_object();
    w.key("media_id").value(match.media_id);
    w.key("filename").value(match.filename);
    w.key("score").value_f32(match.score);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace torvel
