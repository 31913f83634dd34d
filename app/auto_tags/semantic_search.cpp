#include "app/auto_tags/semantic_search.h"

#include <exception>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "indexer/auto_tags/auto_tag_paths.h"
#include "indexer/auto_tags/python_worker.h"
#include "indexer/auto_tags/setup_failure.h"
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

using nlohmann::json;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::string localised(const char* key, MessageParams params = {}) {
  return translate_message(current_locale(), key, params);
}

// The reply's "type" when it is an object with a text there, else empty.
std::string_view reply_type(const json& reply) {
  if (!reply.is_object()) return {};
  auto type = reply.find("type");
  if (type == reply.end() || !type->is_string()) return {};
  return type->get_ref<const std::string&>();
}

bool is_ready_reply(const json& reply) {
  if (reply_type(reply) != "ready") return false;
  auto revision = reply.find("revision");
  return revision != reply.end() && revision->is_string() &&
         revision->get_ref<const std::string&>() == kAutoTagModelRevision;
}

Result<std::vector<float>> embedding_of_reply(const json& reply) {
  auto embedding = reply.find("embedding");
  if (embedding == reply.end()) return Err(std::string("query_embedding_missing"));
  if (!embedding->is_array()) return Err(std::string("query_embedding_format_invalid"));
  std::vector<float> values;
  values.reserve(embedding->size());
  for (const json& value : *embedding) {
    if (!value.is_number()) return Err(std::string("query_embedding_format_invalid"));
    values.push_back(static_cast<float>(value.get<double>()));
  }
  return values;
}

// The exchange with a started worker: ready, the query, the shutdown, and its exit with code 0.
Result<std::vector<float>> query_embedding(AutoTagState& tags, WorkerConnection& worker,
                                           const std::string& query) {
  auto ready = receive_worker_message(tags, worker.messages, tags.limits.ready);
  if (!ready) return Err(std::move(ready.error()));
  if (!is_ready_reply(*ready))
    return Err(worker_failure_code(*ready, "semantic_search_model_startup_check_failed"));

  if (auto sent = send_worker_request(*worker.requests, json{{"query", query}, {"type", "query"}}); !sent) {
    return Err(std::move(sent.error()));
  }
  auto reply = receive_worker_message(tags, worker.messages, tags.limits.reply);
  if (!reply) return Err(std::move(reply.error()));
  if (reply_type(*reply) != "query_embedding")
    return Err(worker_failure_code(*reply, "query_model_processing_failed"));
  auto embedding = embedding_of_reply(*reply);
  if (!embedding) return embedding;

  if (auto sent = send_worker_request(*worker.requests, json{{"type", "shutdown"}}); !sent) {
    return Err(std::move(sent.error()));
  }
  auto stopped = receive_worker_message(tags, worker.messages, tags.limits.search_stopped);
  if (!stopped) return Err(std::move(stopped.error()));
  if (reply_type(*stopped) != "stopped")
    return Err(worker_failure_code(*stopped, "semantic_search_worker_shutdown_failed"));
  const auto [exited, code] = wait_for_worker_exit(tags, tags.limits.search_exit);
  if (!exited) return Err(std::string("semantic_search_worker_shutdown_failed"));
  if (code != 0) return Err(std::string("semantic_search_worker_exit_failed"));
  return embedding;
}

// The file's present (size, time in nanoseconds since 1970), or none when it cannot be read or
// does not fit the catalogue's signed 64-bit values.
std::optional<std::pair<std::int64_t, std::int64_t>> present_version(const std::filesystem::path& path) {
  auto stamp = stat_path_stamp(path);
  if (!stamp || !stamp->modified) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (stamp->size > kMax || *stamp->modified > kMax) return std::nullopt;
  return std::pair{static_cast<std::int64_t>(stamp->size), static_cast<std::int64_t>(*stamp->modified)};
}

}  // namespace

std::optional<std::string> trimmed_search_query(std::string_view query) {
  std::string trimmed = trim_unicode_whitespace(query);
  std::size_t characters = 0;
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
    tags.stop_requested.store(false);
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
    stop_worker_process(tags);
    outcome = setup_failure_message(found.error());
  } else {
    outcome = localised("autoTags.searchComplete", {{"count", std::to_string(found->size())}});
  }
  if (auto status = tags.status.lock()) {
    (*status)->running = false;
    (*status)->message = outcome;
  }
  if (!found) return Err(std::move(outcome));
  return found;
}

Result<std::vector<SemanticMatch>> run_semantic_search(AutoTagState& tags, const std::string& query) {
  auto worker = launch_python_worker(tags, WorkerMode::Scan, kSearchWorkerTexts);
  if (!worker) return Err(std::move(worker.error()));
  auto embedding = query_embedding(tags, *worker, query);
  if (!embedding) stop_worker_process(tags);
  // The worker's input is closed before its output is let go (at the return); the reader threads
  // end by themselves once the pipes close.
  worker->requests.reset();
  if (!embedding) return Err(std::move(embedding.error()));

  auto conn = open_library_db_readonly(library_paths(tags.library_dir).library_db);
  if (!conn) return Err("library_open_failed: " + conn.error().text());
  auto ranked = rank_semantic_matches(*conn, kAutoTagModelKey, *embedding, kSemanticSearchHits);
  if (!ranked) return Err("indexed_photos_query_failed: " + ranked.error().text());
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
