// The fixed SQL fragments of the listings, kept apart from the code that assembles them. No
// fragment is built from input: the builder only chooses fragments and appends parameter numbers.
#pragma once

#include <string>

#include "library/db/face_scan_sql.h"
#include "library/db/file_version_sql.h"

namespace torvel::listing_sql {

// The listings' visibility, opened after "WHERE f.managed = 1": kVisibilityOpen, the rule every
// view shares (visible_media::kNotHiddenCopy), then kVisibilityWidened, the listings' own two
// reasons to show a duplicate copy: an accepted automatic tag of a complete scan of its current
// file version, or being the requested media (?1).
inline constexpr const char* kVisibilityOpen = " AND (";
inline constexpr const char* kVisibilityWidened =
    " OR EXISTS (SELECT 1 FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id"
    " AND s.state='complete' AND " TORVEL_CURRENT_VERSION_SQL("s")
    " WHERE a.media_id=m.id AND a.status='accepted')"
    " OR (?1 > 0 AND m.id = ?1))";

inline constexpr const char* kGridSelect =
    "SELECT m.id, m.folder_id, m.width, m.height, IFNULL(m.color, 0x808080), m.kind, m.star,"
    " m.rating, m.rotate, m.edit"
    " FROM media m JOIN folder f ON f.id = m.folder_id WHERE f.managed = 1";

// Per month of capture, one row with the count of its photos (NULL in the fourth column) and one
// row for each of its videos, carrying the video's id, which the listed-video rule still decides
// on: a video counts only when the grid would list it.
inline constexpr const char* kTimelineSelect =
    "SELECT CAST(strftime('%Y', m.taken_at / 1000.0, 'unixepoch') AS INTEGER),"
    " CAST(strftime('%m', m.taken_at / 1000.0, 'unixepoch') AS INTEGER),"
    " SUM(CASE WHEN m.kind = 0 THEN 1 ELSE 0 END),"
    " CASE WHEN m.kind = 1 THEN m.id END"
    " FROM media m JOIN folder f ON f.id = m.folder_id"
    " WHERE m.taken_at IS NOT NULL AND f.managed = 1";

inline constexpr const char* kStar = " AND m.star != 0";
inline constexpr const char* kVideo = " AND m.kind = 1";
inline constexpr const char* kPhotosOnly = " AND m.kind = 0";
inline constexpr const char* kGeo = " AND m.lat IS NOT NULL";

// Followed by the person parameter's number and kPersonClose.
inline std::string person_open() {
  return " AND EXISTS (SELECT 1 FROM face pf" + current_face_scan_join("fs") +
         " WHERE pf.media_id=m.id AND pf.person_id=?";
}
inline constexpr const char* kPersonClose = " AND pf.ignored=0)";

inline std::string has_faces() {
  return " AND EXISTS (SELECT 1 FROM face pf" + current_face_scan_join("fs") +
         " WHERE pf.media_id=m.id AND pf.ignored=0)";
}

inline constexpr const char* kFrom = " AND m.taken_at >= ?";
inline constexpr const char* kTo = " AND m.taken_at < ?";
inline constexpr const char* kExtension = " AND LOWER(m.filename) NOT GLOB ?";

// One search word's clause, around its pattern parameter n (used four times) and the
// automatic-tag part.
inline constexpr const char* kTextFilename = " AND (m.filename LIKE ?";
inline constexpr const char* kTextFolder = " ESCAPE '!' OR f.name LIKE ?";
inline constexpr const char* kTextCamera = " ESCAPE '!' OR m.camera LIKE ?";
inline constexpr const char* kTextTag =
    " ESCAPE '!' OR EXISTS (SELECT 1 FROM tag t WHERE t.media_id = m.id AND t.name LIKE ?";
inline constexpr const char* kTextTagClose = " ESCAPE '!')";

// Followed by the concept placeholders joined by "," and kAutoTagClose.
inline constexpr const char* kAutoTagOpen =
    " OR EXISTS (SELECT 1 FROM auto_tag a JOIN auto_tag_scan s ON s.media_id=a.media_id"
    " AND s.state='complete'"
    " AND " TORVEL_CURRENT_VERSION_SQL("s") " WHERE a.media_id=m.id AND a.status='accepted' AND a.concept_id IN (";
inline constexpr const char* kAutoTagClose = "))";

inline constexpr const char* kGridOrder = " ORDER BY f.sort_key, f.id, ";
inline constexpr const char* kSortTakenAt = "m.taken_at";
inline constexpr const char* kSortFilename = "m.filename COLLATE NOCASE";
inline constexpr const char* kSortSize = "m.size";
inline constexpr const char* kGridOrderTail = ", m.id ASC";

inline constexpr const char* kTimelineTail = " GROUP BY 1, 2, 4 ORDER BY 1 DESC, 2 DESC";

// One folder group's name and earliest capture time. The scalar MIN over the index
// media_folder_taken is a single seek (NULLs skipped), where a grouped MIN would read every
// media row of the library.
inline constexpr const char* kFolderGroupInfo =
    "SELECT f.name, (SELECT MIN(m.taken_at) FROM media m WHERE m.folder_id = f.id)"
    " FROM folder f WHERE f.id = ?1 AND f.managed = 1";

}  // namespace torvel::listing_sql
