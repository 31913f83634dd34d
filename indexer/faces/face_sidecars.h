// Face data in the folder sidecars, both ways: the export writes each analysed photo's `face_scan`
// snapshot (its file version and its faces with their persons' keys and names) from library.db into
// its folder's sidecar; the import puts a snapshot found by a scan back into library.db in place of
// the photo's faces, so that names and assignments travel with the photos.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "indexer/sidecar/sidecar_records.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/faces/face_store.h"

namespace torvel {

// The statements the functions below run are in library/faces/face_snapshot_rows.h.

// Every face of the media (ignored, unassigned and invisible ones too) in ascending face id, as
// sidecar records.
Result<std::vector<FaceRecord>, DbError> load_face_records(Connection& conn, std::int64_t media_id);

// Writes the snapshots of `media_ids` (ids without a row or without a current scan are skipped),
// one sidecar write per folder with its photos in the order given, on a read-only connection of its
// own. The caller holds face_update_lock. Errors: the database's text, the sidecar writer's text
// (folders written before stay written).
Status<std::string> save_face_sidecars(const std::filesystem::path& library_db,
                                       const std::vector<std::int64_t>& media_ids);
// The photos of managed folders whose current face scan their folder's sidecar does not hold as the
// catalogue has it (no snapshot for the file, one of another file version or model, or other faces)
// while the file on disk is still the version the catalogue analysed: what a program ended between
// saving photos or faces and writing their sidecars left behind. One list per folder (folders
// without such photos left out). A file that is gone or changed since (its sidecar may have come
// with it) is left for the scan; a sidecar that cannot be read counts as holding nothing. Errors:
// the database's text.
Result<std::vector<std::vector<std::int64_t>>, std::string> face_sidecars_out_of_step(
    const std::filesystem::path& library_db);
// Writes those photos' sidecars with save_face_sidecars, folder by folder; a folder that fails does
// not keep the others from being written. The caller holds face_update_lock. Errors: the first
// failure's text.
Status<std::string> bring_face_sidecars_in_step(const std::filesystem::path& library_db);
// save_face_sidecars for the photo of one face; a face id without a row fails ("Query returned no
// rows").
Status<std::string> save_face_sidecar_for_face(const std::filesystem::path& library_db, std::int64_t face_id);

// Replaces the photo's faces, scan and error rows by the snapshot's faces in one transaction:
// records with a person key create or update that person (a record's name wins, no name keeps the
// library's), records without stay unassigned; records with an empty or non-finite embedding or a
// non-finite box are skipped but counted in `detected`; the touched persons are rebuilt. The caller
// holds face_update_lock and library_writer_lock.
Status<DbError> import_sidecar_faces(Connection& conn, const FacePhoto& photo,
                                     const std::vector<FaceRecord>& faces);

}  // namespace torvel
