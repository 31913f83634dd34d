// The import of sidecars during a scan: makes the catalogue agree with the sidecars of the folders
// the scan hands over. For each folder it clears the stars, ratings, rotations, edits and tags of
// the folder's media, applies the sidecar's entries to the rows of the same file names (matched
// byte for byte), replaces the faces and automatic tags of the files whose sidecar snapshots still
// belong to the file version in the catalogue, and records the sidecar's time in
// folder.sidecar_mtime once all of that is in.
//
// The scan selects the folders: every folder whose sidecar_mtime_ms differs from the stored
// folder.sidecar_mtime, and every folder with an unchanged sidecar in which it wrote a media row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "indexer/sidecar/sidecar_entries.h"
#include "indexer/sidecar/sidecar_records.h"
#include "library/annotations/folder_sidecar_time.h"
#include "library/annotations/sidecar_import_rows.h"
#include "library/core/result.h"
#include "library/db/connection.h"

namespace torvel {

// One folder handed over by the scan.
struct SidecarImportFolder {
  std::string path;
  std::int64_t folder_id = 0;
  std::optional<std::int64_t> sidecar_mtime;  // sidecar_mtime_ms as the scan read it
};

// What was read from one folder's sidecar before the import's transaction. Its entries are not
// here: the transaction reads them itself (see apply_sidecar_to_db).
struct FolderSidecarSnapshot {
  std::int64_t folder_id = 0;
  std::string path;
  std::optional<std::int64_t> sidecar_mtime;
  std::vector<std::pair<std::string, FaceScan>> face_scans;
  std::vector<std::pair<std::string, AutoTagSnapshot>> auto_tags;
};

// A file whose face snapshot matches its media row: the row's values and the snapshot's faces.
struct FaceImportItem {
  std::string path;  // folder path joined with the file name
  std::int64_t media_id = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<FaceRecord> faces;
};

struct AutoTagImportItem {
  std::int64_t media_id = 0;
  AutoTagSnapshot snapshot;
};

// The storing of face and automatic-tag snapshots, which belongs to the face and tagging code. Each
// runs its own transaction on the given connection while the import holds library_writer_lock, and
// returns its error text on failure. An empty function imports nothing of its kind. Called by
// apply_sidecar_to_db on the scan's thread; the application's stores are filled by
// application_sidecar_import (app/library_worker/scan_services.h).
struct SidecarImportServices {
  // One photo's face records, handed to the face store (import_sidecar_faces), which replaces the
  // photo's faces and creates or updates the persons the records name.
  std::function<Status<std::string>(Connection&, const FaceImportItem&)> import_faces;
  // One photo's automatic tags, handed to the tag store. The flag says whether the snapshot was
  // taken over; the import does not use it.
  std::function<Result<bool, std::string>(Connection&, std::int64_t media_id, const AutoTagSnapshot&)>
      import_auto_tags;
};

// The folders of one scan whose sidecar could not be used (unreadable, not a regular file, too
// large, not JSON, JSON that is no sidecar document, holding a record that does not decode). Each
// such folder is that folder's failure alone: its sidecar is left as it is, nothing of it reaches
// the catalogue, and the scan goes on with the other folders. Each folder is named once on
// standard error, with the reason.
class SidecarFaults {
 public:
  // Names the folder on standard error the first time it is noted.
  void note(const std::string& folder, const SidecarError& error);
  bool contains(const std::string& folder) const { return folders_.count(folder) != 0; }
  std::size_t size() const { return folders_.size(); }

 private:
  std::set<std::string> folders_;
};

// The import's error: its text, and the database error behind it when a database step failed, so
// that the scan can tell a busy database, which a later try may get past, from any other failure.
struct SidecarImportError {
  std::string message;
  std::optional<DbError> db;

  // A database step's failure, by DbError::text().
  explicit SidecarImportError(const DbError& error) : message(error.text()), db(error) {}
  // Any other failure (a lock, a snapshot store), by its text.
  explicit SidecarImportError(std::string text) : message(std::move(text)) {}
  const std::string& text() const { return message; }
};

// The face and tag snapshots of the folders, in list order. A folder whose sidecar cannot be read
// or whose face or tag reader fails is left out and noted in `faults`.
std::vector<FolderSidecarSnapshot> gather_sidecar_snapshots(const std::vector<SidecarImportFolder>& folders,
                                                            SidecarFaults& faults);

// The import. Runs on the scan's thread with the scan's read-write connection; takes
// face_update_lock, then auto_tag_save_lock (held to the end), reads the face and tag snapshots of
// every sidecar without a lock, then applies all folders in one transaction under
// library_writer_lock, reading each folder's entries from its sidecar inside that transaction, so
// that an annotation committed by another connection before it is never undone by a sidecar read
// before it was written (no sidecar lock is taken there either), then imports each matching
// face and tag snapshot under its own hold of library_writer_lock, and at last records the times of
// the folders that had snapshots in one more transaction. Errors, by text: "face update
// lock is poisoned"; the localised "indexer.auto_tag_lock_broken"; "library database writer lock is
// poisoned"; a database error, with its DbError (the
// annotation transaction rolled back); a snapshot import's error (what was committed before it
// stays, and the folders with snapshots keep kUnmatchedSidecarTime, so the next scan takes them
// over again). A folder whose sidecar cannot be read is skipped and noted in `faults` (see
// SidecarFaults): its annotations and its recorded time stay, so the next scan tries it again; so
// is a folder whose sidecar can no longer be read or parsed inside the transaction. When `faults`
// holds any folder at the end, one closing line on standard error gives their number.
Status<SidecarImportError> apply_sidecar_to_db(Connection& conn, std::vector<SidecarImportFolder> folders,
                                               const SidecarImportServices& services, SidecarFaults& faults);

// The reads the scan shares with the import (query_folder_sidecar_mtime, query_media_version,
// query_media_id) are the catalogue's, declared in the two library/annotations headers above.

}  // namespace torvel
