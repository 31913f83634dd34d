// The migration steps of library.db and thumbs.db. Each step is one script run as a batch; the
// runner (open.cpp) applies the missing ones in one transaction and then sets user_version. A
// published step is never edited: files in the field have already run it.
#include "library/db/schema.h"

#include <array>

namespace torvel {
namespace {

constexpr std::array<std::string_view, kLibraryDbVersion> kLibrarySteps = {
    // 1: folders and media.
    R"sql(
CREATE TABLE folder (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  sort_key TEXT NOT NULL
);
CREATE TABLE media (
  id INTEGER PRIMARY KEY,
  folder_id INTEGER NOT NULL REFERENCES folder(id),
  filename TEXT NOT NULL,
  kind INTEGER NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  file_id INTEGER,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  taken_at INTEGER,
  tz_offset_min INTEGER,
  lat REAL,
  lon REAL,
  color INTEGER,
  duration_ms INTEGER,
  camera TEXT,
  UNIQUE (folder_id, filename)
);
CREATE INDEX media_folder_taken ON media(folder_id, taken_at);
CREATE INDEX media_taken ON media(taken_at);
)sql",
    // 2: roots.
    R"sql(
CREATE TABLE root (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE
);
)sql",
    // 3: stars and the sidecar time of folders.
    R"sql(
ALTER TABLE media ADD COLUMN star INTEGER NOT NULL DEFAULT 0;
ALTER TABLE folder ADD COLUMN sidecar_mtime INTEGER;
)sql",
    // 4: tags.
    R"sql(
CREATE TABLE tag (
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  PRIMARY KEY (media_id, name)
) WITHOUT ROWID;
CREATE INDEX tag_name ON tag(name);
)sql",
    // 5: rotation.
    R"sql(
ALTER TABLE media ADD COLUMN rotate INTEGER NOT NULL DEFAULT 0;
)sql",
    // 6: edits.
    R"sql(
ALTER TABLE media ADD COLUMN edit TEXT;
)sql",
    // 7: edit history.
    R"sql(
CREATE TABLE edit_history (
  media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
  cur TEXT,
  past TEXT NOT NULL,
  future TEXT NOT NULL
);
)sql",
    // 8: managed folders and root policies.
    R"sql(
ALTER TABLE folder ADD COLUMN managed INTEGER NOT NULL DEFAULT 1;
ALTER TABLE root ADD COLUMN policy INTEGER NOT NULL DEFAULT 2;
)sql",
    // 9: nanosecond times and duplicate links.
    R"sql(
ALTER TABLE media ADD COLUMN mtime_ns INTEGER;
ALTER TABLE media ADD COLUMN duplicate_of INTEGER REFERENCES media(id) ON DELETE SET NULL;
CREATE INDEX media_duplicate_of ON media(duplicate_of);
)sql",
    // 10: faces and people.
    R"sql(
CREATE TABLE person (
  id INTEGER PRIMARY KEY,
  person_key TEXT NOT NULL UNIQUE,
  name TEXT
);
CREATE TABLE face (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  person_id INTEGER REFERENCES person(id) ON DELETE SET NULL,
  suggested_person_id INTEGER REFERENCES person(id) ON DELETE SET NULL,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  embedding BLOB NOT NULL,
  ignored INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX face_media ON face(media_id);
CREATE INDEX face_person ON face(person_id);
CREATE TABLE person_embedding (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  embedding BLOB NOT NULL,
  sample_count INTEGER NOT NULL
);
CREATE TABLE face_scan (
  media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  detected INTEGER NOT NULL,
  model_rev INTEGER NOT NULL
);
)sql",
    // 11: face scan failures.
    R"sql(
CREATE TABLE face_scan_error (
  media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  message TEXT NOT NULL
);
)sql",
    // 12: automatic tags.
    R"sql(
CREATE TABLE auto_tag_scan (
  media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  model_key TEXT NOT NULL,
  vocab_rev INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('complete', 'error')),
  error TEXT,
  embedding BLOB,
  CHECK ((state = 'complete' AND error IS NULL) OR state = 'error')
);
CREATE INDEX auto_tag_scan_key ON auto_tag_scan(model_key, vocab_rev, size, mtime_ns);
CREATE TABLE auto_tag (
  media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
  concept_id TEXT NOT NULL,
  score REAL NOT NULL,
  status TEXT NOT NULL DEFAULT 'suggested' CHECK (status IN ('suggested', 'accepted', 'rejected')),
  PRIMARY KEY (media_id, concept_id)
) WITHOUT ROWID;
CREATE INDEX auto_tag_concept ON auto_tag(concept_id, status, media_id);
)sql",
    // 13: ratings; a starred file of an older catalogue gets rating 1, so that star stays equal to
    // (rating > 0) from here on.
    R"sql(
ALTER TABLE media ADD COLUMN rating INTEGER NOT NULL DEFAULT 0 CHECK (rating BETWEEN 0 AND 5);
UPDATE media SET rating = 1 WHERE star != 0;
)sql",
    // 14: media by size, which the scan's duplicate search looks up for the sizes of its new
    // files. An index only: files of step 13 keep every row and column as they were.
    R"sql(
CREATE INDEX media_size ON media(size);
)sql",
};

constexpr std::array<std::string_view, kThumbsDbVersion> kThumbsSteps = {
    // 1: grid thumbnails.
    R"sql(
CREATE TABLE thumb (media_id INTEGER PRIMARY KEY, rev INTEGER NOT NULL, data BLOB NOT NULL);
)sql",
    // 2: video sprites.
    R"sql(
CREATE TABLE sprite (media_id INTEGER PRIMARY KEY, data BLOB NOT NULL);
)sql",
    // 3: renders of edited photos.
    R"sql(
CREATE TABLE edited (media_id INTEGER PRIMARY KEY, key TEXT NOT NULL, data BLOB NOT NULL);
)sql",
    // 4: face crops.
    R"sql(
CREATE TABLE face_thumb(face_id INTEGER PRIMARY KEY, source_key TEXT NOT NULL, data BLOB NOT NULL);
)sql",
    // 5: the time span that a sprite's frames sample.
    R"sql(
ALTER TABLE sprite ADD COLUMN sample_duration_ms INTEGER;
)sql",
};

}  // namespace

MigrationSteps library_db_steps() { return kLibrarySteps; }

MigrationSteps thumbs_db_steps() { return kThumbsSteps; }

}  // namespace torvel
