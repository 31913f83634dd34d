// The tagging scan's run (tag_scan.h).
#include "indexer/auto_tags/tag_scan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "indexer/auto_tags/auto_tag_paths.h"
#include "indexer/auto_tags/photo_analysis.h"
#include "indexer/auto_tags/python_worker.h"
#include "indexer/auto_tags/worker_protocol.h"
#include "indexer/write_locks/write_locks.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/auto_tags/tag_candidates.h"
#include "library/core/path_text.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "library/db/writer_lock.h"
#include "library/i18n/i18n.h"
#include "library/i18n/local_text.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// The status counters are 32 bits wide, so counts are held at this ceiling.
constexpr std::uint64_t kCountLimit = std::numeric_limits<std::uint32_t>::max();

// Saturates instead of wrapping: 4294967296 becomes 4294967295, not 0.
std::uint32_t clamp_count(std::uint64_t n) { return static_cast<std::uint32_t>(std::min(n, kCountLimit)); }

// A status text, translated whenever the status is shown.
LocalText text(const char* key, MessageParams params = {}) { return LocalText::message(key, std::move(params)); }

// Each run's own preview file, so that two runs of one process never share one.
std::atomic<std::uint64_t> preview_counter{0};

Result<std::vector<ScanCandidate>> select_candidates(Connection& conn, std::span<const std::int64_t> ids) {
  auto candidates = read_scan_candidates(conn, ids);
  if (!candidates) return Err("tag_targets_read_failed: " + candidates.error().text());
  return std::move(*candidates);
}

// The photo is skipped only when size, modification time, model and vocabulary revision all agree
// with the stored state. A missing state or a failed read counts as not done, which costs a
// repeated analysis but never loses a photo.
bool already_done(Connection& conn, const ScanCandidate& photo) {
  auto state = read_auto_tag_scan_state(conn, photo.media_id);
  return state && *state && (*state)->size == photo.size && (*state)->mtime_ns == photo.mtime_ns &&
         (*state)->model_key == kAutoTagModelKey && (*state)->vocab_rev == kAutoTagVocabRev;
}

// Recording is best effort: a poisoned lock or a failed write does not end the scan. The save lock
// is released before the status lock is taken, so the two are not held together here.
void record_photo_failure(AutoTagRuntime& tags, Connection& conn, const ScanCandidate& photo,
                          const std::string& failure) {
  if (auto save_lock = auto_tag_save_lock().lock()) {
    (void)with_library_write(conn, TransactionMode::Deferred, [&] {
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

// Keeps the first occurrence of each id and the given order: 5, 3, 5 becomes 5, 3.
std::vector<std::int64_t> remove_repeated_ids(std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

// Counts UTF-8 characters by their first bytes and cuts just before the one that would exceed the
// limit, so no character is split. With a limit of 2, "añb" is cut at byte 3 and gives "añ".
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (characters++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// Failures of the set-up steps end the run with an error, while a failure of a single photo is
// recorded and the loop goes on. A requested stop counts as success.
Status<> run_auto_tag_scan(AutoTagRuntime& tags, std::span<const std::int64_t> given) {
  if (tags.stop_requested.load()) return {};
  auto conn = open_library_db(library_paths(tags.library_dir).library_db);
  if (!conn) return Err("photo_library_open_failed: " + conn.error().text());
  const std::vector<std::int64_t> ids = remove_repeated_ids(given);
  auto candidates = select_candidates(*conn, ids);
  if (!candidates) return Err(std::move(candidates.error()));
  const std::size_t total = candidates->size();
  std::vector<ScanCandidate> kept;
  for (ScanCandidate& photo : *candidates) {
    if (!already_done(*conn, photo)) kept.push_back(std::move(photo));
  }
  // Photos skipped as already done count as progress from the start: with 10 candidates of which 4
  // are done, the status shows total 10 and done 4, and the queue message says 6.
  std::uint32_t done = clamp_count(total - kept.size());
  if (auto status = tags.status.lock()) {
    (*status)->total = clamp_count(total);
    (*status)->done = done;
    (*status)->failed = 0;
    (*status)->message = text("autoTags.scanQueue", {{"count", std::to_string(kept.size())}});
  }
  // Leaving here spares the launch of a worker when there is nothing to analyse.
  if (kept.empty()) return {};

  // Loaded before the launch, so that a failure here leaves no process behind.
  auto catalogue = auto_tag_catalogue();
  if (!catalogue) return Err(std::move(catalogue.error()));
  auto worker = launch_python_worker(tags, WorkerMode::Scan, kScanWorkerTexts);
  if (!worker) return Err(std::move(worker.error()));
  // Runs once, before the loop, because each photo's analysis is given these embeddings through
  // the context.
  auto concepts = vocabulary_embeddings(tags, *worker, **catalogue);
  if (!concepts) return Err(std::move(concepts.error()));

  const fs::path working = auto_tag_paths(tags.library_dir).dir / "working";
  std::error_code ec;
  fs::create_directories(working, ec);
  if (ec) return Err("temporary_directory_create_failed: " + ec.message());
  // The process id separates programs working on the same library, and the counter separates runs
  // within one process.
  const fs::path preview = working / ("preview-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(preview_counter.fetch_add(1)) + ".jpg");

  // The request writer can only be moved, so the context refers to the one in `worker`, which must
  // outlive it. Dereferencing `requests` relies on the worker having been launched in scan mode.
  AnalysisContext run{*conn, **catalogue, *worker->requests, worker->messages, preview, *concepts};
  for (const ScanCandidate& photo : kept) {
    // Leaves only the loop: the preview is still removed and the worker still waited for.
    if (tags.stop_requested.load() || !wait_for_library_quiet(tags)) break;
    auto analysed = analyze_auto_tag_photo(tags, run, photo);
    if (!analysed) {
      // Whatever failed while a stop or the shutdown was asked for (the cancelled wait, the worker
      // killed under the request) is the stop's doing, not the photo's: it is neither recorded nor
      // counted, and the next run analyses it again.
      if (tags.stop_requested.load()) break;
      record_photo_failure(tags, *conn, photo, analysed.error());
    }
    // A failed photo advances this count as well as the failed count, so progress can reach the
    // total.
    done = clamp_count(std::uint64_t{done} + 1);
    if (auto status = tags.status.lock()) (*status)->done = done;
  }

  // All photos of the run share this one path, so one removal suffices. Its result is ignored, and
  // a file that was never written is no error.
  fs::remove(preview, ec);
  // A worker that a time limit stopped during the loop is no longer in the slot, which counts as a
  // worker that did not exit: the run ends as failed.
  if (!tags.stop_requested.load()) (void)request_worker_shutdown(*worker->requests);
  // Bounds the wait, so a worker that ignores the shutdown request is killed once the limit
  // passes. The exit code does not affect the outcome.
  const auto [exited, code] = wait_for_worker_exit(tags, tags.limits.scan_exit);
  (void)code;
  if (exited || tags.stop_requested.load()) return {};
  return Err("python_worker_shutdown_timeout. Log: " + path_text(auto_tag_paths(tags.library_dir).worker_log));
}

}  // namespace torvel
