// The tagging scan (auto_tag_scan.h).
#include "app/auto_tags/auto_tag_scan.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "indexer/auto_tags/auto_tag_paths.h"
#include "indexer/auto_tags/photo_analysis.h"
#include "indexer/auto_tags/python_worker.h"
#include "indexer/auto_tags/setup_failure.h"
#include "indexer/write_locks/write_locks.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/auto_tags/embedded_catalogue.h"
#include "library/auto_tags/embedding.h"
#include "library/auto_tags/text_embedding_cache.h"
#include "library/core/path_text.h"
#include "library/core/utf8.h"
#include "library/db/in_list.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Held in 64 bits although it is the largest 32-bit value, so that clamp_count compares before it
// narrows.
constexpr std::uint64_t kCountLimit = std::numeric_limits<std::uint32_t>::max();

// Saturates instead of wrapping: 4,294,967,296 becomes 4,294,967,295, where a bare cast would give
// 0.
std::uint32_t clamp_count(std::uint64_t n) { return static_cast<std::uint32_t>(std::min(n, kCountLimit)); }

// A status text, translated whenever the status is shown.
LocalText text(const char* key, MessageParams params = {}) { return LocalText::message(key, std::move(params)); }

// Each run's own preview file, so that two runs of one process never share one.
std::atomic<std::uint64_t> preview_counter{0};

// Looks the photos up slice by slice. Each statement sorts only its own slice, so the order by
// folder and date holds within a slice, not over the whole result. An id that names no row, or a
// row the WHERE clause turns away, is left out without an error and does not count in the run's
// total.
Result<std::vector<ScanCandidate>> select_candidates(Connection& conn, std::span<const std::int64_t> ids) {
  std::vector<ScanCandidate> out;
  const auto failed = [](const DbError& e) { return Err("tag_targets_read_failed: " + e.text()); };
  auto selected = for_each_in_chunk(ids, [&](std::span<const std::int64_t> slice) -> Status<> {
    // Only placeholders enter the SQL text; the ids are bound. A row without mtime_ns falls back
    // to its whole seconds, so 1,700 seconds reads as 1,700,000,000,000 ns, and the last column
    // records which of the two it was.
    const std::string sql =
        "SELECT m.id,f.path,m.filename,m.size,COALESCE(m.mtime_ns,m.mtime*1000000000),m.mtime_ns IS NOT NULL "
        "FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.managed=1 AND m.kind=0 AND m.duplicate_of IS NULL "
        "AND m.id IN (" +
        in_list_placeholders(slice.size()) + ") ORDER BY f.sort_key,m.taken_at,m.id";
    // Prepared anew for each slice because the number of placeholders follows the slice's size.
    auto st = conn.prepare(sql);
    if (!st) return failed(st.error());
    if (auto bound = bind_in_list(*st, slice); !bound) return failed(bound.error());
    for (;;) {
      auto row = st->step();
      // A step has three outcomes: an error ends the whole selection, false means no more rows,
      // and true means a row is ready to read.
      if (!row) return failed(row.error());
      if (!*row) break;
      auto id = st->column_int64(0);
      auto folder = st->column_text(1);
      auto name = st->column_text(2);
      auto size = st->column_int64(3);
      auto mtime = st->column_int64(4);
      auto precise = st->column_int64(5);
      // The columns are read first and checked here together. The dereferences in the push_back
      // below rely on this loop having found no error.
      for (const DbError* e : {id ? nullptr : &id.error(), folder ? nullptr : &folder.error(),
                               name ? nullptr : &name.error(), size ? nullptr : &size.error(),
                               mtime ? nullptr : &mtime.error(), precise ? nullptr : &precise.error()}) {
        if (e) return failed(*e);
      }
      out.push_back({fs::path(*folder) / *name, *id, *size, *mtime, *precise != 0});
    }
    return {};
  });
  if (!selected) return Err(std::move(selected.error()));
  return out;
}

// A photo is skipped only if its size, time, model key and vocabulary revision all match the
// stored state, so a change of model or vocabulary brings every photo back. A state that cannot be
// read counts as not done: the photo is analysed again and the run goes on.
bool already_done(Connection& conn, const ScanCandidate& photo) {
  auto state = read_auto_tag_scan_state(conn, photo.media_id);
  return state && *state && (*state)->size == photo.size && (*state)->mtime_ns == photo.mtime_ns &&
         (*state)->model_key == kAutoTagModelKey && (*state)->vocab_rev == kAutoTagVocabRev;
}

// Accepts whatever JSON value the worker sent. The string check must come before get_ref, which
// throws when the value has another type.
bool has_type(const Json& reply, std::string_view type) {
  if (!reply.is_object()) return false;
  const auto found = reply.find("type");
  return found != reply.end() && found->is_string() && found->get_ref<const std::string&>() == type;
}

// One element of the wrong kind rejects the whole list, so no partial result leaves here. The
// number and length of the vectors are not checked; vocabulary_embeddings does that for inline and
// cached vectors alike.
std::optional<std::vector<std::vector<float>>> inline_embeddings(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<std::vector<float>> out;
  out.reserve(list.size());
  for (const Json& vector : list) {
    if (!vector.is_array()) return std::nullopt;
    std::vector<float>& values = out.emplace_back();
    values.reserve(vector.size());
    for (const Json& value : vector) {
      if (!value.is_number()) return std::nullopt;
      values.push_back(value.get<float>());
    }
  }
  return out;
}

// The failure codes of one labels exchange. The first request and the forced rebuild each have
// their own set, so a reported code tells which of the two failed.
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
    AutoTagState& tags, WorkerConnection& worker, const Json& request, const LabelTexts& texts,
    const fs::path& cache, std::uint64_t count, std::string& cache_failure) {
  if (auto sent = send_worker_request(*worker.requests, request); !sent) return Err(std::move(sent.error()));
  auto reply = receive_worker_message(tags, worker.messages, tags.limits.reply);
  if (!reply) return Err(std::move(reply.error()));
  if (!has_type(*reply, "labels")) return Err(worker_failure_code(*reply, texts.fallback));
  // Vectors in the reply itself take precedence; the cache file is then not read, even if a key
  // came along.
  if (const auto list = reply->find("embeddings"); list != reply->end()) {
    auto vectors = inline_embeddings(*list);
    if (!vectors) return Err(std::string(texts.format_invalid));
    return std::optional(std::move(*vectors));
  }
  const auto key = reply->find("cache_key");
  if (key == reply->end() || !key->is_string()) return Err(std::string(texts.key_missing));
  auto vectors = read_text_embedding_cache(cache, key->get_ref<const std::string&>(), count);
  // A cache that cannot be read is returned as a success holding no vectors, with the reason set
  // aside, because the caller may still ask for a rebuild. An error return would end the run at
  // once.
  if (!vectors) {
    cache_failure = std::move(vectors.error());
    return std::optional<std::vector<std::vector<float>>>();
  }
  return std::optional(std::move(*vectors));
}

// Steps the worker through ready and labels; the normalised concept embeddings of the run.
Result<std::vector<std::vector<float>>> vocabulary_embeddings(AutoTagState& tags, WorkerConnection& worker,
                                                              const AutoTagCatalogue& catalogue) {
  // The ready message has its own time limit, separate from the one for replies, and is consumed
  // before the first request is sent.
  auto ready = receive_worker_message(tags, worker.messages, tags.limits.ready);
  if (!ready) return Err(std::move(ready.error()));
  // For a reply that is no object this is the end iterator. The test below never dereferences it,
  // since has_type is false for such a reply and ends the condition first.
  const auto revision = ready->is_object() ? ready->find("revision") : ready->end();
  if (!has_type(*ready, "ready") || revision == ready->end() || *revision != kAutoTagModelRevision) {
    return Err(worker_failure_code(*ready, "model_startup_check_failed"));
  }
  if (auto status = tags.status.lock()) {
    // Set on every start, also to none, so that the device of an earlier run does not stay in the
    // status.
    const auto device = ready->find("device");
    (*status)->device =
        device != ready->end() && device->is_string() ? std::optional(device->get<std::string>()) : std::nullopt;
  }

  const fs::path cache = auto_tag_paths(tags.library_dir).dir / "text-embeddings.bin";
  // The worker is told where the cache is by a JSON text; a library folder whose name is not
  // UTF-8 cannot be named that way.
  if (!is_valid_utf8(cache.native())) return Err("text_embedding_cache_path_invalid");
  // The prompts are always the Japanese ones, whatever language the status is shown in, and the
  // request names the same locale. The length of this list is the number of vectors expected back.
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
  // No vectors means that the cache would not do. The same request then goes out once more with
  // force_rebuild set. If the cache fails again, the reason of that second attempt is returned, so
  // there are at most two exchanges.
  if (!*vectors) {
    request["force_rebuild"] = true;
    vectors = exchange_labels(tags, worker, request, kRebuiltLabels, cache, labels.size(), cache_failure);
    if (!vectors) return Err(std::move(vectors.error()));
    if (!*vectors) return Err(std::move(cache_failure));
  }
  // Both the number of vectors and the width of each are checked before normalising. With 3
  // labels, a reply of 2 vectors is refused under the same code as a vector of the wrong length.
  if ((*vectors)->size() != labels.size()) return Err("tag_candidate_embedding_dimension_invalid");
  for (const std::vector<float>& v : **vectors) {
    if (v.size() != kEmbeddingDimensions) return Err("tag_candidate_embedding_dimension_invalid");
  }
  auto normalised = normalize_concept_embeddings(catalogue, **vectors);
  if (!normalised) return Err("tag_candidate_embedding_validation_failed: " + normalised.error().text());
  return std::move(*normalised);
}

// Reports a failure in two independent places, the library and the status. The result of the write
// is dropped, so a photo whose failure could not be stored is still counted and named in the
// status.
void record_photo_failure(AutoTagState& tags, Connection& conn, const ScanCandidate& photo,
                          const std::string& failure) {
  // The save lock is taken outside the library write and released before the status lock is asked
  // for.
  if (auto save_lock = auto_tag_save_lock().lock()) {
    (void)with_library_write(conn, TransactionMode::Deferred, [&] {
      // The failure is stored with the size and time the photo had when it was selected, and its
      // text is cut at a character boundary.
      return record_auto_tag_scan_error(conn, photo.media_id, photo.size, photo.mtime_ns, kAutoTagModelKey,
                                        kAutoTagVocabRev, first_characters(failure, kScanErrorTextLimit));
    });
  }
  if (auto status = tags.status.lock()) {
    (*status)->failed = clamp_count(std::uint64_t{(*status)->failed} + 1);
    (*status)->message = text("autoTags.photoScanFailed", {{"id", photo_display_name(photo.path)}});
  }
}

}  // namespace

// Keeps the first occurrence of each id in the given order: 5, 5, 7 becomes 5, 7.
std::vector<std::int64_t> remove_repeated_ids(std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// Gives one prompt per automatic concept, in the order of automatic_concepts, so a prompt's
// position identifies its concept.
std::vector<std::string> automatic_concept_prompts(const AutoTagCatalogue& catalogue, std::string_view locale) {
  std::vector<std::string> prompts;
  for (const Concept* entry : automatic_concepts(catalogue)) prompts.push_back(concept_prompt(*entry, locale));
  return prompts;
}

// Sixteen digits and the terminating zero fill the buffer exactly. The padding keeps the length
// fixed: a hash of 255 gives 00000000000000ff.
std::string auto_tag_vocab_hash() {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(fnv1a_64(embedded_catalogue_document())));
  return hex;
}

// Counts UTF-8 characters by their first bytes. For "aあb" and a limit of 2, the third character
// starts at byte 4, so the result is the 4 bytes of "aあ".
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // The limit is tested where the next character begins, so a cut never splits one. A text of
    // exactly `limit` characters comes back whole, and a limit of 0 gives an empty text.
    if (characters++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// Selects the photos, leaves out those already done, starts a worker, fetches the concept
// embeddings and then analyses photo by photo. An early error return may leave the worker running;
// auto_tag_scan_job stops it afterwards. A stop is reported as success, so the caller must look at
// stop_requested itself.
Status<> run_auto_tag_scan(AutoTagState& tags, std::span<const std::int64_t> given) {
  if (tags.stop_requested.load()) return {};
  auto conn = open_library_db(library_paths(tags.library_dir).library_db);
  if (!conn) return Err("photo_library_open_failed: " + conn.error().text());
  // Repeats have to go before the ids are sliced: the same id in two slices would be selected
  // twice.
  const std::vector<std::int64_t> ids = remove_repeated_ids(given);
  auto candidates = select_candidates(*conn, ids);
  if (!candidates) return Err(std::move(candidates.error()));
  const std::size_t total = candidates->size();
  std::vector<ScanCandidate> kept;
  for (ScanCandidate& photo : *candidates) {
    if (!already_done(*conn, photo)) kept.push_back(std::move(photo));
  }
  // Photos done in earlier runs count from the start. With 10 selected and 4 kept, the progress
  // begins at 6 and reaches 10.
  std::uint32_t done = clamp_count(total - kept.size());
  if (auto status = tags.status.lock()) {
    (*status)->total = clamp_count(total);
    (*status)->done = done;
    (*status)->failed = 0;
    (*status)->message = text("autoTags.scanQueue", {{"count", std::to_string(kept.size())}});
  }
  // With nothing to analyse, the run ends before a worker is started and a model is loaded.
  if (kept.empty()) return {};

  // Loaded before the worker, so that a catalogue failure costs no process start.
  auto catalogue = auto_tag_catalogue();
  if (!catalogue) return Err(std::move(catalogue.error()));
  auto worker = launch_python_worker(tags, WorkerMode::Scan, kScanWorkerTexts);
  if (!worker) return Err(std::move(worker.error()));
  // Has to precede the first photo, because it consumes the worker's ready message and completes
  // the labels exchange.
  auto concepts = vocabulary_embeddings(tags, *worker, **catalogue);
  if (!concepts) return Err(std::move(concepts.error()));

  const fs::path working = auto_tag_paths(tags.library_dir).dir / "working";
  std::error_code ec;
  // A directory that already exists is no error here.
  fs::create_directories(working, ec);
  if (ec) return Err("temporary_directory_create_failed: " + ec.message());
  // The process id keeps two processes apart and the counter two runs of one process, as in
  // preview-4321-0.jpg.
  const fs::path preview = working / ("preview-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(preview_counter.fetch_add(1)) + ".jpg");

  // One context serves the whole run. Its single preview path is enough because the photos are
  // analysed one after another.
  AnalysisContext run{*conn, **catalogue, *worker->requests, worker->messages, preview, *concepts};
  for (const ScanCandidate& photo : kept) {
    // Both conditions are tested before each photo, so a stop takes effect between photos. A false
    // answer from the wait also ends the loop.
    if (tags.stop_requested.load() || !wait_for_library_quiet(tags)) break;
    auto analysed = analyze_auto_tag_photo(tags, run, photo);
    if (!analysed) {
      // Whatever failed while a stop or the shutdown was asked for (the cancelled wait, the worker
      // killed under the request) is the stop's doing, not the photo's: it is neither recorded nor
      // counted, and the next run analyses it again.
      if (tags.stop_requested.load()) break;
      // A failed photo does not end the run; the loop goes on with the next one.
      record_photo_failure(tags, *conn, photo, analysed.error());
    }
    // Counts failed photos as well, so that the progress still reaches the total when some could
    // not be analysed.
    done = clamp_count(std::uint64_t{done} + 1);
    if (auto status = tags.status.lock()) (*status)->done = done;
  }

  // Best effort: the error code is not looked at, and a file that was never written is no error.
  fs::remove(preview, ec);
  // A worker that a time limit stopped during the loop is no longer in the slot, which counts as a
  // worker that did not exit: the run ends as failed.
  if (!tags.stop_requested.load()) (void)send_worker_request(*worker->requests, {{"type", "shutdown"}});
  // The result of sending the shutdown is ignored because this wait decides. Only whether the
  // worker exited matters, not its exit code.
  const auto [exited, code] = wait_for_worker_exit(tags, tags.limits.scan_exit);
  (void)code;
  if (exited || tags.stop_requested.load()) return {};
  return Err("python_worker_shutdown_timeout. Log: " + path_text(auto_tag_paths(tags.library_dir).worker_log));
}

// The process is stopped before the status lock is taken, so that pollers are not held up while it
// ends. The stop follows every outcome, because the run can return early with its worker still
// alive.
void auto_tag_scan_job(AutoTagState& tags, std::span<const std::int64_t> ids) {
  const Status<> outcome = run_auto_tag_scan(tags, ids);
  stop_worker_process(tags);
  auto status = tags.status.lock();
  if (!status) return;
  AutoTagRunStatus& s = **status;
  s.running = false;
  s.queued = false;
  s.current_file.reset();
  const std::uint64_t warnings = tags.sidecar_warnings.load();
  // The first match wins: a stop hides a failure of the run, that hides the count of failed
  // photos, and that hides sidecar warnings. A run with 2 failed photos and 1 warning therefore
  // reports the 2 failures.
  if (tags.stop_requested.load()) {
    s.message = text("autoTags.scanStopped");
  } else if (!outcome) {
    // A run can fail before it reaches a photo, for instance when the worker does not start. The
    // status then still shows one failure.
    if (s.failed == 0) s.failed = 1;
    s.message = setup_failure_text(outcome.error());
  } else if (s.failed != 0) {
    s.message = text("autoTags.scanFailures", {{"count", std::to_string(s.failed)}});
  } else if (warnings != 0) {
    s.message = text("autoTags.sidecarWarning", {{"count", std::to_string(warnings)}});
  } else {
    s.message = text("autoTags.scanComplete");
  }
}

void auto_tag_scan_thread(const std::shared_ptr<AutoTagState>& tags, const std::vector<std::int64_t>& ids) {
  // Declared before the work, so the job is counted out only after the closing status has been
  // written.
  AutoTagJob job(*tags);
  auto_tag_scan_job(*tags, ids);
}

// Clears `preparing` and, if ids wait, sets `running` under the one status lock the caller holds.
// No other start can see a moment between the two in which neither is set.
std::vector<std::int64_t> begin_queued_scan(AutoTagRunStatus& status, std::vector<std::int64_t>& pending) {
  std::vector<std::int64_t> ids = std::move(pending);
  // Leaves the caller's list empty, so the same ids cannot be handed over twice.
  pending.clear();
  status.ready = true;
  status.preparing = false;
  status.queued = false;
  status.current_file.reset();
  if (ids.empty()) {
    status.message = text("autoTags.setupComplete");
  } else {
    status.running = true;
    // Starts from zero so that no earlier run's counts are shown; run_auto_tag_scan fills in the
    // real ones after selecting.
    status.done = status.total = status.failed = 0;
    status.message = text("autoTags.scanning");
  }
  return ids;
}

}  // namespace torvel
