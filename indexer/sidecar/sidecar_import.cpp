// The scan's sidecar import. Its order of steps matters:
//   1. the face and tag locks first, so the face worker and the tag saver wait for the whole import;
//   2. the face and tag snapshots of every sidecar are read before anything is written, so one
//      unreadable sidecar changes nothing;
//   3. the annotations of all folders in one transaction, statements prepared once, each folder's
//      entries read from its sidecar inside that transaction (see apply_annotations for why);
//   4. only then the face and tag snapshots, one writer-lock hold each, since each runs a
//      transaction of its own;
//   5. last, the sidecar times of the folders that had snapshots to import. Until then such a
//      folder holds a time that no sidecar has, so an import stopped between the annotations and
//      the snapshots (a kill, a failing store) is taken over again by the next scan.
#include "indexer/sidecar/sidecar_import.h"

#include <cstdio>

#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/sidecar_store.h"
#include "library/annotations/sidecar_import_rows.h"
#include "library/db/writer_lock.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

std::string err_face_update_lock_poisoned() { return kFaceUpdateLockPoisonedText; }
std::string err_auto_tag_lock_broken() {
  return translate_message(current_locale(), "indexer.auto_tag_lock_broken");
}

struct FolderTime {
  std::int64_t folder_id = 0;
  std::optional<std::int64_t> sidecar_mtime;
};

struct Queued {
  std::vector<FaceImportItem> faces;
  std::vector<AutoTagImportItem> auto_tags;
  // The folders whose sidecar time is recorded only once their snapshots are in.
  std::vector<FolderTime> times;
};

std::string join_path(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// A folder's entries as its sidecar holds them now; none, with the folder noted in `faults`, when
// the sidecar can no longer be read or parsed (the folder is then left as it is).
std::optional<std::vector<SidecarEntry>> current_entries(const std::string& folder, SidecarFaults& faults) {
  auto bytes = read_sidecar_bytes(sidecar_path(folder));
  if (!bytes) {
    faults.note(folder, sidecar_io_error(bytes.error()));
    return std::nullopt;
  }
  if (!*bytes) return std::vector<SidecarEntry>();
  auto entries = decode_sidecar_entries(**bytes);
  if (!entries) {
    faults.note(folder, entries.error());
    return std::nullopt;
  }
  return std::move(*entries);
}

// Step 3: the annotation transaction's body, run while library_writer_lock is held. The
// writer's statements come from the connection's cache: a rescan of each changed folder imports
// its sidecar.
//
// Each folder's entries are read here, inside the write transaction, never before it. An
// annotation, of this process or of another, writes the sidecar first and commits its catalogue
// change afterwards in a transaction of its own; the import shares no lock with another process but
// the catalogue's. So once this transaction holds the catalogue's write lock, every annotation that
// has committed has written its sidecar too, and the sidecar read now holds all of them; one that
// commits later puts its own change over what is written here, in both places. A sidecar read
// before the transaction could miss an annotation committed in between: putting it over the
// catalogue would undo that annotation while the sidecar keeps it, and once a later annotation of
// the folder recorded its own sidecar time, no scan would look at the folder again.
//
// The time recorded is the one the scan read when it chose the folder, before this read: when the
// sidecar changed since, the two differ and the next scan takes the folder over again.
Status<SidecarImportError> apply_annotations(Connection& conn, const std::vector<FolderSidecarSnapshot>& snapshots,
                                             Queued& queued, SidecarFaults& faults) {
  auto writer = SidecarImportWriter::prepare(conn);
  if (!writer) return Err(SidecarImportError(writer.error()));
  // A database step's failure keeps its DbError.
  auto failed = [](const Status<DbError>& done) { return Err(SidecarImportError(done.error())); };

  for (const FolderSidecarSnapshot& snapshot : snapshots) {
    auto stored = query_folder_sidecar_mtime(conn, snapshot.folder_id);
    if (!stored) return Err(SidecarImportError(stored.error()));
    // Without a sidecar now and without one recorded there is nothing to take over; equal times
    // are not skipped, since the scan chose the folder for a written row.
    if (!*stored && !snapshot.sidecar_mtime) continue;
    const std::optional<std::vector<SidecarEntry>> entries = current_entries(snapshot.path, faults);
    if (!entries) continue;

    if (auto done = writer->clear_folder(snapshot.folder_id); !done) return failed(done);
    for (const SidecarEntry& entry : *entries) {
      if (entry.rating != 0) {
        if (auto done = writer->set_rating(snapshot.folder_id, entry.name, entry.rating); !done)
          return failed(done);
      }
      for (const std::string& tag : entry.tags) {
        if (auto done = writer->add_tag(snapshot.folder_id, entry.name, tag); !done) return failed(done);
      }
      if (entry.rotate != 0) {
        if (auto done = writer->set_rotation(snapshot.folder_id, entry.name, entry.rotate); !done)
          return failed(done);
      }
      if (entry.edit) {
        if (auto done = writer->set_edit(snapshot.folder_id, entry.name, *entry.edit); !done) return failed(done);
      }
    }
    const std::size_t queued_before = queued.faces.size() + queued.auto_tags.size();
    for (const auto& [name, scan] : snapshot.face_scans) {
      if (scan.model_rev != 1) continue;
      auto version = query_media_version(conn, snapshot.folder_id, name);
      if (!version) return Err(SidecarImportError(version.error()));
      if (!*version || (*version)->size != scan.size || (*version)->mtime_ns != scan.mtime_ns) continue;
      queued.faces.push_back(FaceImportItem{join_path(snapshot.path, name), (*version)->id, (*version)->size,
                                            *(*version)->mtime_ns, scan.faces});
    }
    for (const auto& [name, tags] : snapshot.auto_tags) {
      auto id = query_media_id(conn, snapshot.folder_id, name);
      if (!id) return Err(SidecarImportError(id.error()));
      if (!*id) continue;
      queued.auto_tags.push_back(AutoTagImportItem{**id, tags});
    }
    std::optional<std::int64_t> time = snapshot.sidecar_mtime;
    if (queued.faces.size() + queued.auto_tags.size() != queued_before) {
      queued.times.push_back(FolderTime{snapshot.folder_id, time});
      time = kUnmatchedSidecarTime;
    }
    if (auto done = writer->record_folder_time(snapshot.folder_id, time); !done) return failed(done);
  }
  return {};
}

// Step 5: the times held back in step 3, in one transaction.
Status<SidecarImportError> record_folder_times(Connection& conn, const std::vector<FolderTime>& times) {
  auto recorder = FolderTimeRecorder::prepare(conn);
  if (!recorder) return Err(SidecarImportError(recorder.error()));
  for (const FolderTime& folder : times) {
    if (auto done = recorder->record(folder.folder_id, folder.sidecar_mtime); !done) {
      return Err(SidecarImportError(done.error()));
    }
  }
  return {};
}

// Step 4: one snapshot store, in a transaction of the import's own under library_writer_lock. The
// store's error is its text; the transaction's begin and commit keep their database error.
template <class Store>
Status<SidecarImportError> store_snapshot(Connection& conn, Store store) {
  return with_library_write(conn, TransactionMode::Immediate, [&]() -> Status<SidecarImportError> {
    if (auto done = store(); !done) return Err(SidecarImportError(std::move(done.error())));
    return {};
  });
}

}  // namespace

void SidecarFaults::note(const std::string& folder, const SidecarError& error) {
  if (!folders_.insert(folder).second) return;
  std::string line = "[scan] sidecar skipped, folder left as it is: " + sidecar_path(folder) + ": " + error.text;
  if (!error.cause.empty() && error.cause != error.text) line += " (" + error.cause + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::vector<FolderSidecarSnapshot> gather_sidecar_snapshots(const std::vector<SidecarImportFolder>& folders,
                                                            SidecarFaults& faults) {
  std::vector<FolderSidecarSnapshot> snapshots;
  snapshots.reserve(folders.size());
  for (const SidecarImportFolder& folder : folders) {
    FolderSidecarSnapshot snapshot;
    snapshot.folder_id = folder.folder_id;
    snapshot.path = folder.path;
    snapshot.sidecar_mtime = folder.sidecar_mtime;
    // The face reader passes over a sidecar it cannot read; here that must not pass for a folder
    // without annotations, whose catalogue values the import would then clear.
    if (auto bytes = read_sidecar_bytes(sidecar_path(folder.path)); !bytes) {
      faults.note(folder.path, sidecar_io_error(bytes.error()));
      continue;
    }
    auto faces = read_sidecar_face_scans(folder.path);
    if (!faces) {
      faults.note(folder.path, faces.error());
      continue;
    }
    auto tags = read_sidecar_auto_tags(folder.path);
    if (!tags) {
      faults.note(folder.path, tags.error());
      continue;
    }
    if (faults.contains(folder.path)) continue;  // its exclusions could not be read either
    snapshot.face_scans = std::move(*faces);
    snapshot.auto_tags = std::move(*tags);
    snapshots.push_back(std::move(snapshot));
  }
  return snapshots;
}

Status<SidecarImportError> apply_sidecar_to_db(Connection& conn, std::vector<SidecarImportFolder> folders,
                                               const SidecarImportServices& services, SidecarFaults& faults) {
  auto face_guard = face_update_lock().lock();
  if (!face_guard) return Err(SidecarImportError(err_face_update_lock_poisoned()));
  auto tag_guard = auto_tag_save_lock().lock();
  // On failure the face lock goes with face_guard.
  if (!tag_guard) return Err(SidecarImportError(err_auto_tag_lock_broken()));

  const std::vector<FolderSidecarSnapshot> snapshots = gather_sidecar_snapshots(folders, faults);

  Queued queued;
  auto applied = with_library_write(conn, TransactionMode::Immediate,
                                    [&]() { return apply_annotations(conn, snapshots, queued, faults); });
  if (faults.size() != 0) {
    std::fprintf(stderr, "[scan] %zu folder(s) skipped for a sidecar that could not be used\n", faults.size());
  }
  if (!applied) return applied;

  for (const FaceImportItem& item : queued.faces) {
    if (!services.import_faces) break;
    auto done = store_snapshot(conn, [&] { return services.import_faces(conn, item); });
    if (!done) return done;
  }
  for (const AutoTagImportItem& item : queued.auto_tags) {
    if (!services.import_auto_tags) break;
    auto done =
        store_snapshot(conn, [&] { return services.import_auto_tags(conn, item.media_id, item.snapshot); });
    if (!done) return done;
  }
  if (!queued.times.empty()) {
    auto recorded = with_library_write(conn, TransactionMode::Immediate,
                                       [&] { return record_folder_times(conn, queued.times); });
    if (!recorded) return recorded;
  }
  // tag_guard, then face_guard, are released on the way out.
  return {};
}

}  // namespace torvel
