// The analysis of one photo (photo_analysis.h).
#include "indexer/auto_tags/photo_analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "indexer/auto_tags/worker_protocol.h"
#include "indexer/files/file_time.h"
#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/auto_tag_sidecars.h"
#include "indexer/thumbnails/thumbnail_render.h"
#include "library/auto_tags/auto_tag_store.h"
#include "library/auto_tags/concept_scoring.h"
#include "library/core/path_text.h"
#include "library/core/utf8.h"
#include "library/db/library_paths.h"
#include "library/db/writer_lock.h"
#include "library/i18n/i18n.h"
#include "library/i18n/local_text.h"

namespace torvel {
namespace {

std::string system_error_text(int err) { return std::system_category().message(err); }

// Integer division drops the part below a second: 1,700,000,000,123,456,789 becomes
// 1,700,000,000,000,000,000. Stamps are never negative, so this rounds down.
std::int64_t whole_seconds(std::int64_t ns) { return ns / 1'000'000'000 * 1'000'000'000; }

// Writes the preview, asks the worker for its embedding and reads the reply. The file's handle
// stays open until the reply is in, so the file cannot be replaced meanwhile.
Result<std::vector<float>> request_image_embedding(AutoTagRuntime& tags, AnalysisContext& run,
                                                   const ScanCandidate& photo) {
  auto jpeg = render_preview_jpeg(photo.path, kAutoTagPreviewEdge, tags.video);
  if (!jpeg) return Err("photo_preview_create_failed: " + jpeg.error().describe());
  // The run uses one preview path for its photos, so O_TRUNC is needed: a shorter JPEG would
  // otherwise keep the tail of the one before it.
  UniqueFd file(::open(run.preview_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file) return Err("temporary_image_create_failed: " + system_error_text(errno));
  std::size_t written = 0;
  while (written < jpeg->size()) {
    const ssize_t n = ::write(file.get(), jpeg->data() + written, jpeg->size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO stands in for it; otherwise the text could
    // describe some older error.
    if (n <= 0) return Err("temporary_image_write_failed: " + system_error_text(n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  // The bytes went out through write() with no buffer in this program, so the worker can read the
  // complete preview although the file is still open here.
  return image_embedding(tags, run.requests, run.messages, run.preview_file);
}

void note_sidecar_warning(AutoTagRuntime& tags, const std::string& error) {
  tags.sidecar_warnings.fetch_add(1);
  set_auto_tag_message(tags, LocalText::message("autoTags.sidecarSaveFailed", {{"error", error}}));
}

}  // namespace

Result<PhotoStamp> photo_file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err("photo_file_open_failed: " + system_error_text(errno));
  // The library keeps times at 100-ns resolution; the stamp is read the same way so that the two
  // compare exactly.
  const std::optional<unsigned __int128> nanos = stamp_nanos_from_ticks(ticks_from_timespec(st.st_mtim));
  if (!nanos || st.st_mtim.tv_sec < 0) return Err("photo_mtime_read_failed");
  // st_size is a signed 64-bit count, so it is always below 2^63.
  if (*nanos > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) {
    return Err("photo_mtime_out_of_range");
  }
  return PhotoStamp{static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(*nanos)};
}

std::string path_to_utf8_string(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string photo_display_name(const std::filesystem::path& path) {
  const std::string_view name = last_path_component(path.native());
  return lossy_utf8(name.empty() ? std::string_view(path.native()) : name);
}

Status<> analyze_auto_tag_photo(AutoTagRuntime& tags, AnalysisContext& run, const ScanCandidate& photo) {
  auto first = photo_file_stamp(photo.path);
  if (!first) return Err(std::move(first.error()));
  // When the library holds only whole seconds, the file's time is cut the same way for this one
  // comparison. A recorded 5,000,000,000 matches a file at 5,250,000,000. The later checks compare
  // full stamps, so a change to 5,750,000,000 during the analysis is still noticed.
  const std::int64_t file_time = photo.has_mtime_ns ? first->mtime_ns : whole_seconds(first->mtime_ns);
  if (first->size != photo.size || file_time != photo.mtime_ns) return Err("source_file_changed_after_indexing");

  const std::string name = photo_display_name(photo.path);
  if (auto status = tags.status.lock()) {
    (*status)->current_file = name;
    (*status)->message = LocalText::message("autoTags.scanningPhoto", {{"id", name}});
  }

  // A stored embedding spares the preview, the wait for a quiet library and the worker request;
  // scoring and saving run in either case.
  auto stored = read_stored_image_embedding(run.conn, photo.media_id, kAutoTagModelKey, std::nullopt);
  if (!stored) return Err("analysis_cache_read_failed: " + stored.error().text());
  std::vector<float> embedding;
  if (*stored) {
    embedding = std::move(**stored);
  } else {
    if (!wait_for_library_quiet(tags)) return Err("auto_tag_scan_cancelled");
    auto fresh = request_image_embedding(tags, run, photo);
    if (!fresh) return Err(std::move(fresh.error()));
    embedding = std::move(*fresh);
  }

  auto second = photo_file_stamp(photo.path);
  if (!second) return Err(std::move(second.error()));
  // Comparing with the first stamp is enough, because that one has already been matched against
  // the library's record.
  if (*second != *first) return Err("source_file_changed_during_analysis");

  auto suggestions = score_auto_tags(run.catalogue, embedding, run.concept_embeddings, kAutoTagScoreThreshold,
                                     kAutoTagMaxSuggestions);
  if (!suggestions) return Err("tag_candidate_selection_failed: " + suggestions.error().text());
  // front() must not be called on an empty list. A photo without suggestions still goes on to the
  // save, which stores its embedding.
  if (!suggestions->empty()) keep_near_best_suggestions(*suggestions, suggestions->front().score);

  // This wait can be long, so it comes before the save lock is taken; the other way round,
  // everyone else who needs that lock would wait too.
  if (!wait_for_library_quiet(tags)) return Err("auto_tag_scan_cancelled");

  auto save_lock = auto_tag_save_lock().lock();
  if (!save_lock) return Err("auto_tag_update_lock_failed");
  // Read again under the lock because the file may have changed during the wait above.
  auto third = photo_file_stamp(photo.path);
  if (!third) return Err(std::move(third.error()));
  if (*third != *first) return Err("source_file_changed_during_analysis");
  auto saved = with_library_write(run.conn, TransactionMode::Immediate, [&] {
    return save_auto_tag_result(run.conn, run.catalogue, photo.media_id, photo.size, photo.mtime_ns,
                                kAutoTagModelKey, kAutoTagVocabRev, std::span<const float>(embedding),
                                *suggestions);
  });
  // Failures come in layers: a poisoned writer lock gets its own text, other database errors carry
  // theirs, and a save that ran but returned false means that the photo's record no longer fits.
  if (!saved && saved.error().kind == DbErrorKind::WriterLockPoisoned) return Err("database_write_lock_failed");
  if (!saved) return Err("tag_candidate_save_failed: " + saved.error().text());
  if (!*saved) return Err("indexed_photo_changed_before_save");

  const std::int64_t ids[] = {photo.media_id};
  // The database write is finished by now, so a failure here becomes a warning and the photo still
  // counts as analysed. The save lock stays held until the function returns.
  auto unwritten = write_auto_tag_sidecars(library_paths(tags.library_dir), ids);
  if (!unwritten) {
    note_sidecar_warning(tags, unwritten.error().text());
  } else if (!unwritten->empty()) {
    std::string folders;
    for (const std::string& folder : *unwritten) folders += (folders.empty() ? "" : "; ") + folder;
    note_sidecar_warning(tags, folders);
  }
  return {};
}

}  // namespace torvel
