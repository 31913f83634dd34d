// The conversation with a scan-mode tagging worker (worker_protocol.h).
#include "indexer/auto_tags/worker_protocol.h"

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "indexer/auto_tags/auto_tag_paths.h"
#include "library/auto_tags/embedded_catalogue.h"
#include "library/auto_tags/embedding.h"
#include "library/auto_tags/text_embedding_cache.h"
#include "library/core/path_text.h"
#include "library/core/utf8.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The reply's "type" when it is an object with a text there, else empty.
std::string_view reply_type(const Json& reply) {
  // A worker may send any JSON value. The empty answer equals no message type, so callers that
  // compare it with the type they expect treat such a reply as a failure.
  if (!reply.is_object()) return {};
  const auto type = reply.find("type");
  if (type == reply.end() || !type->is_string()) return {};
  // The view points into the reply's own string, so it must not outlive the reply.
  return type->get_ref<const std::string&>();
}

// A list of numbers as floats, or none when it is not one.
std::optional<std::vector<float>> float_list(const Json& list) {
  // A single entry that is not a number refuses the whole list, while an empty list gives an empty
  // vector. The length is left to the callers.
  if (!list.is_array()) return std::nullopt;
  std::vector<float> values;
  values.reserve(list.size());
  for (const Json& value : list) {
    if (!value.is_number()) return std::nullopt;
    values.push_back(value.get<float>());
  }
  return values;
}

// One bad vector refuses them all. Their count and dimensions are checked later, in
// vocabulary_embeddings.
std::optional<std::vector<std::vector<float>>> inline_embeddings(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<std::vector<float>> out;
  out.reserve(list.size());
  for (const Json& vector : list) {
    auto values = float_list(vector);
    if (!values) return std::nullopt;
    out.push_back(std::move(*values));
  }
  return out;
}

// The failure texts of one labels exchange. The first try and the rebuild run the same code with
// different sets, so a failure tells which of the two it came from.
struct LabelTexts {
  const char* fallback;
  const char* format_invalid;
  const char* key_missing;
};
constexpr LabelTexts kFirstLabels{"tag_candidate_embedding_failed", "tag_candidate_embedding_format_invalid",
                                  "tag_candidate_cache_key_missing"};
constexpr LabelTexts kRebuiltLabels{"tag_candidate_embedding_rebuild_failed",
                                    "rebuilt_tag_candidate_embedding_format_invalid",
                                    "rebuilt_tag_candidate_cache_key_missing"};

// One labels exchange: the vectors, or (for the first try) none when the cache file would not do.
// `cache_failure` receives the cache reader's failure.
Result<std::optional<std::vector<std::vector<float>>>> exchange_labels(
    AutoTagRuntime& tags, WorkerConnection& worker, const Json& request, const LabelTexts& texts,
    const fs::path& cache, std::uint64_t count, std::string& cache_failure) {
  // There are three outcomes: an error ends the scan's start, vectors are the answer, and a
  // success holding none means that the cache file could not be used and a rebuild may help.
  if (auto sent = send_worker_request(*worker.requests, request); !sent) return Err(std::move(sent.error()));
  auto reply = receive_worker_message(tags, worker.messages, tags.limits.reply);
  if (!reply) return Err(std::move(reply.error()));
  if (reply_type(*reply) != "labels") return Err(worker_failure_code(*reply, texts.fallback));
  // Inline embeddings win over a cache key. If they are malformed the exchange fails at once,
  // without trying the cache file.
  if (const auto list = reply->find("embeddings"); list != reply->end()) {
    auto vectors = inline_embeddings(*list);
    if (!vectors) return Err(std::string(texts.format_invalid));
    return std::optional(std::move(*vectors));
  }
  const auto key = reply->find("cache_key");
  if (key == reply->end() || !key->is_string()) return Err(std::string(texts.key_missing));
  // The file read is the path this side chose and sent in the request; the worker supplies only
  // the key.
  auto vectors = read_text_embedding_cache(cache, key->get_ref<const std::string&>(), count);
  if (!vectors) {
    // The reason is kept aside instead of being returned, because the caller reports it only if
    // the rebuilt file fails as well.
    cache_failure = std::move(vectors.error());
    return std::optional<std::vector<std::vector<float>>>();
  }
  return std::optional(std::move(*vectors));
}

// The revision must be a string equal to kAutoTagModelRevision, so a worker that loaded another
// model is refused before it gets a query.
bool is_ready_reply(const Json& reply) {
  if (reply_type(reply) != "ready") return false;
  const auto revision = reply.find("revision");
  return revision != reply.end() && revision->is_string() &&
         revision->get_ref<const std::string&>() == kAutoTagModelRevision;
}

// A missing embedding and a malformed one have separate codes. The number of values is not checked
// here.
Result<std::vector<float>> query_embedding_of_reply(const Json& reply) {
  auto embedding = reply.find("embedding");
  if (embedding == reply.end()) return Err(std::string("query_embedding_missing"));
  if (!embedding->is_array()) return Err(std::string("query_embedding_format_invalid"));
  std::vector<float> values;
  values.reserve(embedding->size());
  for (const Json& value : *embedding) {
    if (!value.is_number()) return Err(std::string("query_embedding_format_invalid"));
    values.push_back(static_cast<float>(value.get<double>()));
  }
  return values;
}

// The exchange with a started search worker: ready, the query, the shutdown, and its exit with
// code 0.
Result<std::vector<float>> query_embedding(AutoTagRuntime& tags, WorkerConnection& worker,
                                           const std::string& query) {
  // The steps follow the worker's order of messages. Each failure returns at once and leaves the
  // process running, for query_embedding_of_fresh_worker to stop.
  auto ready = receive_worker_message(tags, worker.messages, tags.limits.ready);
  if (!ready) return Err(std::move(ready.error()));
  if (!is_ready_reply(*ready))
    return Err(worker_failure_code(*ready, "semantic_search_model_startup_check_failed"));

  if (auto sent = send_worker_request(*worker.requests, Json{{"query", query}, {"type", "query"}}); !sent) {
    return Err(std::move(sent.error()));
  }
  auto reply = receive_worker_message(tags, worker.messages, tags.limits.reply);
  if (!reply) return Err(std::move(reply.error()));
  if (reply_type(*reply) != "query_embedding")
    return Err(worker_failure_code(*reply, "query_model_processing_failed"));
  auto embedding = query_embedding_of_reply(*reply);
  if (!embedding) return embedding;

  // The embedding is already in hand, but it is returned only after an orderly end: a failure in
  // the shutdown or the exit replaces it with an error.
  if (auto sent = request_worker_shutdown(*worker.requests); !sent) return Err(std::move(sent.error()));
  auto stopped = receive_worker_message(tags, worker.messages, tags.limits.search_stopped);
  if (!stopped) return Err(std::move(stopped.error()));
  if (reply_type(*stopped) != "stopped") {
    return Err(worker_failure_code(*stopped, "semantic_search_worker_shutdown_failed"));
  }
  // A worker that is still running at the time limit and one that ended with a code other than 0
  // give different failures.
  const auto [exited, code] = wait_for_worker_exit(tags, tags.limits.search_exit);
  if (!exited) return Err(std::string("semantic_search_worker_shutdown_failed"));
  if (code != 0) return Err(std::string("semantic_search_worker_exit_failed"));
  return embedding;
}

}  // namespace

std::vector<std::string> automatic_concept_prompts(const AutoTagCatalogue& catalogue, std::string_view locale) {
  std::vector<std::string> prompts;
  // The order matters: embeddings come back without names and are matched to their concepts by
  // position.
  for (const Concept* entry : automatic_concepts(catalogue)) prompts.push_back(concept_prompt(*entry, locale));
  return prompts;
}

std::string auto_tag_vocab_hash() {
  // Sixteen digits and the terminating zero. The format pads with zeros, so a hash of 0xab would
  // become 00000000000000ab.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(fnv1a_64(embedded_catalogue_document())));
  return hex;
}

Result<std::vector<std::vector<float>>> vocabulary_embeddings(AutoTagRuntime& tags, WorkerConnection& worker,
                                                              const AutoTagCatalogue& catalogue) {
  auto ready = receive_worker_message(tags, worker.messages, tags.limits.ready);
  if (!ready) return Err(std::move(ready.error()));
  const auto revision = ready->is_object() ? ready->find("revision") : ready->end();
  // The type is tested first and the end of the object next, so the revision is read only when it
  // exists. One that is not a string compares unequal and fails the check.
  if (reply_type(*ready) != "ready" || revision == ready->end() || *revision != kAutoTagModelRevision) {
    return Err(worker_failure_code(*ready, "model_startup_check_failed"));
  }
  // The lock is held for this block only, not during the long waits. If it cannot be had, the scan
  // goes on without recording the device; a reply without a device text clears the earlier one.
  if (auto status = tags.status.lock()) {
    const auto device = ready->find("device");
    (*status)->device =
        device != ready->end() && device->is_string() ? std::optional(device->get<std::string>()) : std::nullopt;
  }

  const fs::path cache = auto_tag_paths(tags.library_dir).dir / "text-embeddings.bin";
  // The worker is told where the cache is by a JSON text; a library folder whose name is not
  // UTF-8 cannot be named that way.
  if (!is_valid_utf8(cache.native())) return Err("text_embedding_cache_path_invalid");
  // The locale here and the "locale" in the request must stay the same, since the request
  // describes these prompts.
  const std::vector<std::string> labels = automatic_concept_prompts(catalogue, "ja");
  Json request = {{"type", "labels"},
                  {"labels", labels},
                  {"cache_path", cache.native()},
                  {"model_revision", kAutoTagModelRevision},
                  {"vocab_rev", kAutoTagVocabRev},
                  {"vocab_hash", auto_tag_vocab_hash()},
                  {"locale", "ja"},
                  {"prompt_version", kAutoTagPromptVersion}};
  std::string cache_failure;
  auto vectors = exchange_labels(tags, worker, request, kFirstLabels, cache, labels.size(), cache_failure);
  if (!vectors) return Err(std::move(vectors.error()));
  if (!*vectors) {
    // The same request goes out again with one field added, so both tries ask for the same labels
    // and the same cache file.
    request["force_rebuild"] = true;
    vectors = exchange_labels(tags, worker, request, kRebuiltLabels, cache, labels.size(), cache_failure);
    if (!vectors) return Err(std::move(vectors.error()));
    // The second try has overwritten the text, so this is the reader's failure on the rebuilt
    // file. There is no third try.
    if (!*vectors) return Err(std::move(cache_failure));
  }
  // Inline embeddings never pass the cache reader, which is given the expected count, so both ways
  // are checked here: one vector per label, each of kEmbeddingDimensions values.
  if ((*vectors)->size() != labels.size()) return Err("tag_candidate_embedding_dimension_invalid");
  for (const std::vector<float>& v : **vectors) {
    if (v.size() != kEmbeddingDimensions) return Err("tag_candidate_embedding_dimension_invalid");
  }
  auto normalised = normalize_concept_embeddings(catalogue, **vectors);
  if (!normalised) return Err("tag_candidate_embedding_validation_failed: " + normalised.error().text());
  return std::move(*normalised);
}

Result<std::vector<float>> image_embedding(AutoTagRuntime& tags, RequestWriter& requests,
                                           Receiver<std::string>& messages, const fs::path& preview) {
  if (auto sent = send_worker_request(requests, {{"type", "image"}, {"path", path_text(preview)}}); !sent) {
    return Err(std::move(sent.error()));
  }
  auto reply = receive_worker_message(tags, messages, tags.limits.reply);
  if (!reply) return Err(std::move(reply.error()));
  if (reply_type(*reply) != "image") return Err(worker_failure_code(*reply, "image_embedding_failed"));
  // The type check above has already shown that the reply is an object.
  const auto values = reply->find("embedding");
  if (values == reply->end()) return Err("image_embedding_missing");
  auto embedding = float_list(*values);
  if (!embedding) return Err("image_embedding_format_invalid");
  return std::move(*embedding);
}

// Success means only that the request was sent. A caller that needs the worker gone must wait for
// it, as query_embedding does.
Status<> request_worker_shutdown(RequestWriter& requests) {
  return send_worker_request(requests, {{"type", "shutdown"}});
}

Result<std::vector<float>> query_embedding_of_fresh_worker(AutoTagRuntime& tags, const std::string& query) {
  auto worker = launch_python_worker(tags, WorkerMode::Scan, kSearchWorkerTexts);
  if (!worker) return Err(std::move(worker.error()));
  auto embedding = query_embedding(tags, *worker, query);
  // On success the worker has already exited with code 0. Any failure may leave it running, so it
  // is stopped here.
  if (!embedding) stop_worker_process(tags);
  // The worker's input is closed before its output is let go (at the return); the reader threads
  // end by themselves once the pipes close.
  worker->requests.reset();
  return embedding;
}

}  // namespace torvel
