// The reconciliation steps of a root scan. Deletions are committed by delete_media_row as they
// happen and the link clearing statement by statement, so an interrupted scan leaves a consistent,
// partly updated catalogue that the next scan completes.
#include "indexer/scan_pipeline/reconcile.h"

#include <set>
#include <string>

#include "indexer/scan_store/file_reconcile.h"
#include "indexer/scan_store/folder_rows.h"
#include "indexer/scan_store/media_removal.h"
#include "indexer/sidecar/sidecar_store.h"
#include "library/catalog/folder_store.h"
#include "library/catalog/path_key.h"
#include "library/db/writer_lock.h"

namespace torvel {

namespace {

// Gives the roots strictly inside the scanned one. The same_path test leaves out the scanned
// root's own setting, which would otherwise make every stored folder count as nested, so that none
// could be removed. With root /p and settings /p, /p/a and /q, only /p/a is returned.
std::vector<std::string> nested_roots_of(const ScanSession& session) {
  const std::string root_text = path_text(session.root);
  std::vector<std::string> nested;
  for (const RootSetting& r : session.roots) {
    if (path_is_within(r.path, root_text) && !same_path(r.path, root_text)) nested.push_back(r.path);
  }
  return nested;
}

}  // namespace

Status<ScanError> remove_vanished_folders(ScanSession& session, const std::vector<EnumeratedFolder>& folders,
                                          const std::vector<std::filesystem::path>& unlisted, Stats& stats) {
  // Listed folders are matched by exact path text, while nested roots and unlisted folders protect
  // their whole subtree. A subfolder of an unlisted folder is therefore kept although the listing
  // never names it.
  std::set<std::string> listed;
  for (const EnumeratedFolder& f : folders) listed.insert(path_text(f.path));
  std::vector<std::string> unlisted_texts;
  for (const auto& u : unlisted) unlisted_texts.push_back(path_text(u));
  const std::vector<std::string> nested = nested_roots_of(session);

  auto stored = folders_under_path(session.library, session.root);
  if (!stored) return Err(db_failure(stored.error()));
  for (const auto& [id, path] : *stored) {
    // Waiting here lets a pause or a cancellation take effect between two folders; what was
    // deleted for earlier folders stays deleted.
    if (auto passed = wait_scan_gate(session.control); !passed) return passed;
    bool keep = listed.count(path) != 0;
    for (const std::string& r : nested) keep = keep || path_is_within(path, r);
    for (const std::string& u : unlisted_texts) keep = keep || path_is_within(path, u);
    if (keep) continue;
    auto ids = folder_media_ids(session.library, id);
    if (!ids) return Err(db_failure(ids.error()));
    stats.removed += ids->size();
    if (auto s = delete_media_row(session.library, session.thumbs, *ids, false, session.control); !s) {
      return s;
    }
  }
  return {};
}

Result<ReconcileOutcome, ScanError> reconcile_folders(ScanSession& session, std::vector<EnumeratedFolder>& folders,
                                                      Stats& stats) {
  ReconcileOutcome outcome;
  const FirstPassKeys& keys = session.first_pass_keys;
  for (EnumeratedFolder& folder : folders) {
    if (auto passed = wait_scan_gate(session.control); !passed) return Err(std::move(passed.error()));
    // Counted before the selection below moves the file list away.
    stats.files += folder.files.size();
    // The error is only a starting value: both branches below overwrite it before it is tested.
    Result<std::int64_t, ScanError> folder_id = Err(ScanError::failed(""));
    const auto known = session.folder_ids.find(folder.path.native());
    if (known != session.folder_ids.end()) {
      folder_id = known->second;
    } else {
      folder_id = get_or_create_folder(session.library, folder.path);
    }
    if (!folder_id) return Err(std::move(folder_id.error()));

    auto read = folder_media_by_name(session.library, *folder_id);
    if (!read) return Err(db_failure(read.error()));
    FolderRowMap rows = std::move(*read);
    if (session.accepted_extensions) {
      // Turning a format off must never delete the rows of its files.
      std::erase_if(
          rows, [&](const auto& row) { return !extension_accepted_name(row.first, session.accepted_extensions); });
    }

    // This must run before collect_vanished_ids, which is given no listing and can judge only by
    // what the selection leaves in `rows`. Rows erased above for their format are in neither step,
    // so they are not counted as removed either.
    std::vector<PendingItem> items =
        select_changed_entries(std::move(folder.files), rows, keys, *folder_id, session.detect_duplicates);
    const std::vector<std::int64_t> vanished = collect_vanished_ids(std::move(rows));
    stats.removed += vanished.size();
    if (auto s = delete_media_row(session.library, session.thumbs, vanished, false, session.control); !s) {
      return Err(std::move(s.error()));
    }

    const std::string folder_text = folder.path.native();
    const std::optional<std::int64_t> on_disk = sidecar_mtime_ms(folder_text);
    auto stored = query_folder_sidecar_mtime(session.library, *folder_id);
    if (!stored) return Err(db_failure(stored.error()));
    // A missing time on disk differs from any stored time, so a sidecar that has disappeared also
    // queues the import.
    bool import = on_disk != *stored;
    // An unchanged sidecar is still imported when the folder gains rows, as its entries have not
    // been applied to them yet.
    if (!import) {
      for (const PendingItem& item : items) import = import || item.is_new;
    }
    // Files the first pass wrote are not queued again in `items`, so the loop above cannot see
    // them; the keys tell whether this folder had such files.
    if (!import) import = keys.has_folder(*folder_id);
    if (import) outcome.sidecars.push_back(SidecarImportFolder{folder_text, *folder_id, on_disk});
    // A folder may need its sidecar but have no file to read, so the two lists are filled
    // independently.
    if (!items.empty()) {
      outcome.pending.push_back(PendingFolder{folder.path, *folder_id, std::move(items)});
    }
  }
  return outcome;
}

Status<ScanError> clear_duplicate_links(ScanSession& session, const std::vector<PendingFolder>& pending) {
  // The gate stands outside the write, so a paused scan does not wait with the write open. Inside,
  // only the cancel flag is read, once, before the first statement.
  if (auto passed = wait_scan_gate(session.control); !passed) return passed;
  return with_library_write(session.library, TransactionMode::Deferred, [&]() -> Status<ScanError> {
    if (session.control.cancelled()) return Err(ScanError::cancelled());
    for (const PendingFolder& folder : pending) {
      for (const PendingItem& item : folder.items) {
        if (auto r = clear_duplicate_links_to_file(session.library, folder.folder_id, item.file.name); !r) {
          return Err(db_failure(r.error()));
        }
      }
    }
    return {};
  });
}

std::vector<std::vector<MetadataJob>> cut_metadata_batches(std::vector<PendingFolder> pending) {
  std::vector<MetadataJob> photos, videos;
  for (PendingFolder& folder : pending) {
    for (PendingItem& item : folder.items) {
      // The file record is moved, but the folder path is copied because every item of the folder
      // needs it.
      MetadataJob job{std::move(item.file), folder.folder_path, folder.folder_id, item.is_new};
      (job.file.kind == MediaKind::Video ? videos : photos).push_back(std::move(job));
    }
  }
  std::vector<std::vector<MetadataJob>> batches;
  bool first = true;
  const auto cut = [&](std::vector<MetadataJob>& list, bool video) {
    std::vector<MetadataJob> batch;
    for (MetadataJob& job : list) {
      batch.push_back(std::move(job));
      // `first` drops at the first full batch. For example, 150 photos and 20 videos give photo
      // batches of 16, 128 and 6, then video batches of 16 and 4. The small first batch brings
      // early progress to the caller.
      const std::size_t limit = (first || video) ? kFirstMetadataBatch : kPhotoMetadataBatch;
      if (batch.size() == limit) {
        batches.push_back(std::move(batch));
        // Gives the moved-from vector a known empty state before it is filled again.
        batch = {};
        first = false;
      }
    }
    if (!batch.empty()) batches.push_back(std::move(batch));
  };
  cut(photos, false);
  cut(videos, true);
  return batches;
}

Status<ScanError> run_metadata_batches(ScanSession& session, std::vector<PendingFolder> pending,
                                       std::uint64_t total, Stats& stats) {
  for (std::vector<MetadataJob>& batch : cut_metadata_batches(std::move(pending))) {
    if (session.control.cancelled()) return Err(ScanError::cancelled());
    // The stage takes the jobs out of `batch`, hence the non-const reference. The first error ends
    // the loop, and batches written before it stay in the catalogue.
    if (auto s = read_metadata_stage(session, batch, total, stats); !s) return s;
  }
  return {};
}

}  // namespace torvel
