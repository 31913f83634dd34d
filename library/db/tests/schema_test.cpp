// The schemas of library.db and thumbs.db: the fresh result, every older version migrated forward,
// the data fix-ups of the steps, and the constraints and cascades that the declarations promise.
#include "library/db/schema.h"

#include <gtest/gtest.h>

#include "library/db/open.h"
#include "library/db/tests/db_test_support.h"

namespace torvel {
namespace {

using dbtest::rows_of;
using dbtest::schema_dump;
using dbtest::single;
using dbtest::TempDir;

// What a fresh library.db holds: every table with its columns in order, every index (named and
// made for UNIQUE and primary keys), every foreign key with its delete action, no trigger or view.
const std::vector<std::string> kLibrarySchema = {
    "index auto_tag_concept",
    "index auto_tag_scan_key",
    "index face_media",
    "index face_person",
    "index media_duplicate_of",
    "index media_folder_taken",
    "index media_size",
    "index media_taken",
    "index sqlite_autoindex_folder_1",
    "index sqlite_autoindex_media_1",
    "index sqlite_autoindex_person_1",
    "index sqlite_autoindex_root_1",
    "index tag_name",
    "table auto_tag",
    "column auto_tag.media_id INTEGER NOT NULL PK1",
    "column auto_tag.concept_id TEXT NOT NULL PK2",
    "column auto_tag.score REAL NOT NULL",
    "column auto_tag.status TEXT NOT NULL DEFAULT 'suggested'",
    "index-of auto_tag auto_tag_concept|0|c (concept_id,status,media_id)",
    "index-of auto_tag sqlite_autoindex_auto_tag_1|1|pk (media_id,concept_id)",
    "fk auto_tag media_id|media|id|CASCADE",
    "table auto_tag_scan",
    "column auto_tag_scan.media_id INTEGER PK1",
    "column auto_tag_scan.size INTEGER NOT NULL",
    "column auto_tag_scan.mtime_ns INTEGER NOT NULL",
    "column auto_tag_scan.model_key TEXT NOT NULL",
    "column auto_tag_scan.vocab_rev INTEGER NOT NULL",
    "column auto_tag_scan.state TEXT NOT NULL",
    "column auto_tag_scan.error TEXT",
    "column auto_tag_scan.embedding BLOB",
    "index-of auto_tag_scan auto_tag_scan_key|0|c (model_key,vocab_rev,size,mtime_ns)",
    "fk auto_tag_scan media_id|media|id|CASCADE",
    "table edit_history",
    "column edit_history.media_id INTEGER PK1",
    "column edit_history.cur TEXT",
    "column edit_history.past TEXT NOT NULL",
    "column edit_history.future TEXT NOT NULL",
    "fk edit_history media_id|media|id|CASCADE",
    "table face",
    "column face.id INTEGER PK1",
    "column face.media_id INTEGER NOT NULL",
    "column face.person_id INTEGER",
    "column face.suggested_person_id INTEGER",
    "column face.x REAL NOT NULL",
    "column face.y REAL NOT NULL",
    "column face.w REAL NOT NULL",
    "column face.h REAL NOT NULL",
    "column face.embedding BLOB NOT NULL",
    "column face.ignored INTEGER NOT NULL DEFAULT 0",
    "index-of face face_media|0|c (media_id)",
    "index-of face face_person|0|c (person_id)",
    "fk face media_id|media|id|CASCADE",
    "fk face person_id|person|id|SET NULL",
    "fk face suggested_person_id|person|id|SET NULL",
    "table face_scan",
    "column face_scan.media_id INTEGER PK1",
    "column face_scan.size INTEGER NOT NULL",
    "column face_scan.mtime_ns INTEGER NOT NULL",
    "column face_scan.detected INTEGER NOT NULL",
    "column face_scan.model_rev INTEGER NOT NULL",
    "fk face_scan media_id|media|id|CASCADE",
    "table face_scan_error",
    "column face_scan_error.media_id INTEGER PK1",
    "column face_scan_error.size INTEGER NOT NULL",
    "column face_scan_error.mtime_ns INTEGER NOT NULL",
    "column face_scan_error.message TEXT NOT NULL",
    "fk face_scan_error media_id|media|id|CASCADE",
    "table folder",
    "column folder.id INTEGER PK1",
    "column folder.path TEXT NOT NULL",
    "column folder.name TEXT NOT NULL",
    "column folder.sort_key TEXT NOT NULL",
    "column folder.sidecar_mtime INTEGER",
    "column folder.managed INTEGER NOT NULL DEFAULT 1",
    "index-of folder sqlite_autoindex_folder_1|1|u (path)",
    "table media",
    "column media.id INTEGER PK1",
    "column media.folder_id INTEGER NOT NULL",
    "column media.filename TEXT NOT NULL",
    "column media.kind INTEGER NOT NULL",
    "column media.size INTEGER NOT NULL",
    "column media.mtime INTEGER NOT NULL",
    "column media.file_id INTEGER",
    "column media.width INTEGER NOT NULL",
    "column media.height INTEGER NOT NULL",
    "column media.taken_at INTEGER",
    "column media.tz_offset_min INTEGER",
    "column media.lat REAL",
    "column media.lon REAL",
    "column media.color INTEGER",
    "column media.duration_ms INTEGER",
    "column media.camera TEXT",
    "column media.star INTEGER NOT NULL DEFAULT 0",
    "column media.rotate INTEGER NOT NULL DEFAULT 0",
    "column media.edit TEXT",
    "column media.mtime_ns INTEGER",
    "column media.duplicate_of INTEGER",
    "column media.rating INTEGER NOT NULL DEFAULT 0",
    "index-of media media_duplicate_of|0|c (duplicate_of)",
    "index-of media media_folder_taken|0|c (folder_id,taken_at)",
    "index-of media media_size|0|c (size)",
    "index-of media media_taken|0|c (taken_at)",
    "index-of media sqlite_autoindex_media_1|1|u (folder_id,filename)",
    "fk media duplicate_of|media|id|SET NULL",
    "fk media folder_id|folder|id|NO ACTION",
    "table person",
    "column person.id INTEGER PK1",
    "column person.person_key TEXT NOT NULL",
    "column person.name TEXT",
    "index-of person sqlite_autoindex_person_1|1|u (person_key)",
    "table person_embedding",
    "column person_embedding.person_id INTEGER PK1",
    "column person_embedding.embedding BLOB NOT NULL",
    "column person_embedding.sample_count INTEGER NOT NULL",
    "fk person_embedding person_id|person|id|CASCADE",
    "table root",
    "column root.id INTEGER PK1",
    "column root.path TEXT NOT NULL",
    "column root.policy INTEGER NOT NULL DEFAULT 2",
    "index-of root sqlite_autoindex_root_1|1|u (path)",
    "table sqlite_sequence",
    "table tag",
    "column tag.media_id INTEGER NOT NULL PK1",
    "column tag.name TEXT NOT NULL PK2",
    "index-of tag sqlite_autoindex_tag_1|1|pk (media_id,name)",
    "index-of tag tag_name|0|c (name)",
    "fk tag media_id|media|id|CASCADE",
};

const std::vector<std::string> kThumbsSchema = {
    "table edited",
    "column edited.media_id INTEGER PK1",
    "column edited.key TEXT NOT NULL",
    "column edited.data BLOB NOT NULL",
    "table face_thumb",
    "column face_thumb.face_id INTEGER PK1",
    "column face_thumb.source_key TEXT NOT NULL",
    "column face_thumb.data BLOB NOT NULL",
    "table sprite",
    "column sprite.media_id INTEGER PK1",
    "column sprite.data BLOB NOT NULL",
    "column sprite.sample_duration_ms INTEGER",
    "table thumb",
    "column thumb.media_id INTEGER PK1",
    "column thumb.rev INTEGER NOT NULL",
    "column thumb.data BLOB NOT NULL",
};

// Ties together what the tests need to know about one database, so that the same checks run for
// both files from a single table.
struct Database {
  const char* file;
  // Yields all migration steps in order. Taking the first k of them builds a file as it stood at
  // version k.
  MigrationSteps (*steps)();
  Result<Connection, DbError> (*open)(const std::filesystem::path&);
  int version;
  // Points at one of the constant lists above, which last as long as the program, so nothing is
  // copied or owned here.
  const std::vector<std::string>* schema;
};

const Database kDatabases[] = {
    {"library.db", library_db_steps, open_library_db, kLibraryDbVersion, &kLibrarySchema},
    {"thumbs.db", thumbs_db_steps, open_thumbs_db, kThumbsDbVersion, &kThumbsSchema},
};

TEST(Schema, NewDirectoryGetsBothFilesAtTheirLatestVersion) {
  TempDir dir;
  for (const auto& db : kDatabases) {
    // Both files are opened in the same directory, as they are in use, and neither exists before
    // its open.
    auto conn = db.open(dir / db.file);
    ASSERT_TRUE(conn) << db.file << ": " << conn.error().text();
    EXPECT_EQ(*read_user_version(*conn), db.version) << db.file;
    EXPECT_EQ(schema_dump(*conn), *db.schema) << db.file;
    // The version is the number of steps applied. A step added without raising the constant, or
    // the reverse, fails here.
    EXPECT_EQ(static_cast<int>(db.steps().size()), db.version);
  }
}

TEST(Schema, EveryEarlierVersionMigratesToTheFreshSchema) {
  for (const auto& db : kDatabases) {
    TempDir fresh_dir;
    auto fresh = db.open(fresh_dir / db.file);
    ASSERT_TRUE(fresh);
    // The dump lists columns, indexes and foreign keys but not the CHECK constraints. Comparing
    // the stored CREATE text as well catches a difference in those, and in anything else the
    // declarations spell out.
    const auto expected = rows_of(*fresh, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
    // Version 0 is the fresh file already opened above and db.version needs no migration, so the
    // loop covers the versions between them. Each k gets its own directory, so no run starts from
    // the result of another.
    for (int k = 1; k < db.version; ++k) {
      TempDir dir;
      auto path = dir / db.file;
      {
        // Stops after k steps, which leaves a file at version k with the schema of that time. The
        // block closes this connection before the file is opened again below.
        auto old = open_and_migrate(path, db.steps().first(static_cast<std::size_t>(k)));
        ASSERT_TRUE(old) << db.file << " at " << k << ": " << old.error().text();
        ASSERT_EQ(*read_user_version(*old), k);
      }
      auto conn = db.open(path);
      ASSERT_TRUE(conn) << db.file << " from " << k << ": " << conn.error().text();
      EXPECT_EQ(*read_user_version(*conn), db.version) << db.file << " from " << k;
      EXPECT_EQ(schema_dump(*conn), *db.schema) << db.file << " from " << k;
      // Column order is part of this comparison. A step that appended a column in one path but had
      // it declared elsewhere in the other would fail, even if both tables held the same columns.
      EXPECT_EQ(rows_of(*conn, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"), expected)
          << db.file << " from " << k;
    }
  }
}

TEST(Schema, OlderRowsGetTheStepsDefaultsAndFixUps) {
  struct Case {
    const char* file;
    MigrationSteps (*steps)();
    Result<Connection, DbError> (*open)(const std::filesystem::path&);
    // The number of steps run before the rows are written, and so the version the file has when
    // the real open finds it.
    int from;
    // May name only columns that exist at that version. The rows of version 12, for example, set
    // star but not rating, since the later steps have to supply it.
    const char* fill;   // rows written at version `from`
    // Needs an ORDER BY, because the rows are compared with the expected list in order.
    const char* query;  // read after the migration
    std::vector<std::string> expected;
  };
  // INDEXED BY makes SQLite reject the query if it cannot use media_size, so the first case also
  // proves that the index is there. Sizes 5, 700 and 700 with the id as tie-break give the order
  // 2, 1, 3. In the second case star 5 becomes rating 1 and not 5: any star counts as one. In the
  // third the root gets policy 2. Columns are joined with "|" and a null is written as NULL.
  const Case cases[] = {
      // A catalogue before the size index keeps every row and can be read through the index.
      {"library.db",
       library_db_steps,
       open_library_db,
       13,
       "INSERT INTO folder (id, path, name, sort_key) VALUES (1, '/p', 'p', '');"
       "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, rating) VALUES"
       " (1, 1, 'a.jpg', 0, 700, 1, 1, 1, 4), (2, 1, 'b.jpg', 0, 5, 1, 1, 1, 0), (3, 1, 'c.mp4', 1, 700, 1, 1, 1, 2);",
       "SELECT id, filename, kind, size, rating FROM media INDEXED BY media_size WHERE size >= 0 ORDER BY size, id",
       {"2|b.jpg|0|5|0", "1|a.jpg|0|700|4", "3|c.mp4|1|700|2"}},
      // Starred rows of a catalogue before ratings get rating 1, the rest 0; stars are kept.
      {"library.db",
       library_db_steps,
       open_library_db,
       12,
       "INSERT INTO folder (id, path, name, sort_key) VALUES (1, '/p', 'p', '');"
       "INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height, star) VALUES"
       " (1, 1, 'a.jpg', 0, 1, 1, 1, 1, 1), (2, 1, 'b.jpg', 0, 1, 1, 1, 1, 0), (3, 1, 'c.jpg', 0, 1, 1, 1, 1, 5);",
       "SELECT id, star, rating FROM media ORDER BY id",
       {"1|1|1", "2|0|0", "3|5|1"}},
      // Folders and roots before managed folders and policies become managed and always.
      {"library.db",
       library_db_steps,
       open_library_db,
       7,
       "INSERT INTO folder (id, path, name, sort_key) VALUES (1, '/p', 'p', ''), (2, '/q', 'q', '');"
       "INSERT INTO root (id, path) VALUES (1, '/p');",
       "SELECT 'folder', id, managed FROM folder UNION ALL SELECT 'root', id, policy FROM root ORDER BY 1, 2",
       {"folder|1|1", "folder|2|1", "root|1|2"}},
      // Sprites before sample durations have none.
      {"thumbs.db",
       thumbs_db_steps,
       open_thumbs_db,
       4,
       "INSERT INTO sprite (media_id, data) VALUES (5, x'00'), (6, x'01');",
       "SELECT media_id, sample_duration_ms FROM sprite ORDER BY media_id",
       {"5|NULL", "6|NULL"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / c.file;
    {
      auto old = open_and_migrate(path, c.steps().first(static_cast<std::size_t>(c.from)));
      ASSERT_TRUE(old);
      // The rows go in between the two opens: after the early steps have made the tables and
      // before the remaining steps run over them.
      ASSERT_TRUE(old->execute_batch(c.fill)) << c.fill;
    }
    // The ordinary open runs the remaining steps, so the fix-ups are tested through the same path
    // the program takes.
    auto conn = c.open(path);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(rows_of(*conn, c.query), c.expected) << c.file << " from " << c.from;
  }
}

// Gives each test its own database with a small linked catalogue. Media 1 has a row in each table
// that refers to media, media 2 is its duplicate, and person 1 owns one face in each of the two.
class CatalogueConstraints : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = open_library_db(dir_ / "library.db");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on an
    // open connection and the full set of rows.
    ASSERT_TRUE(conn) << conn.error().text();
    conn_ = std::move(*conn);
    // Parents come before their children, since foreign keys are enforced on this connection: the
    // folder before media, media and person before face, and so on. The auto_tag row leaves out
    // its status and takes the default 'suggested'.
    ASSERT_TRUE(conn_.execute_batch(R"sql(
      INSERT INTO folder (id, path, name, sort_key) VALUES (1, '/p', 'p', '');
      INSERT INTO media (id, folder_id, filename, kind, size, mtime, width, height) VALUES
        (1, 1, 'a.jpg', 0, 1, 1, 1, 1), (2, 1, 'b.jpg', 0, 1, 1, 1, 1);
      UPDATE media SET duplicate_of = 1 WHERE id = 2;
      INSERT INTO tag VALUES (1, 'sea');
      INSERT INTO edit_history VALUES (1, NULL, '[]', '[]');
      INSERT INTO person (id, person_key, name) VALUES (1, 'k1', 'Ann');
      INSERT INTO face (id, media_id, person_id, suggested_person_id, x, y, w, h, embedding) VALUES
        (1, 1, 1, 1, 0, 0, 1, 1, x'00'), (2, 2, 1, 1, 0, 0, 1, 1, x'00');
      INSERT INTO person_embedding VALUES (1, x'00', 2);
      INSERT INTO face_scan VALUES (1, 1, 1, 1, 1);
      INSERT INTO face_scan_error VALUES (1, 1, 1, 'bad');
      INSERT INTO auto_tag_scan (media_id, size, mtime_ns, model_key, vocab_rev, state) VALUES (1, 1, 1, 'm', 1, 'complete');
      INSERT INTO auto_tag (media_id, concept_id, score) VALUES (1, 'c1', 0.5);
    )sql"));
  }
  // Declared before the connection because members are destroyed in reverse order: the connection
  // must go first, while its directory still exists.
  TempDir dir_;
  // Holds no opened database until SetUp moves the one it opened into it.
  Connection conn_;
};

TEST_F(CatalogueConstraints, DeletingMediaRemovesItsRowsAndClearsLinksToIt) {
  // The cascades run only where foreign_keys is on, and SQLite keeps that setting per connection.
  // The test therefore covers the setting made by open_library_db as well as the declarations.
  ASSERT_TRUE(conn_.execute_batch("DELETE FROM media WHERE id = 1"));
  // The columns read, in order: no tag, no edit history, face 2 left, then no face scan, scan
  // error, auto tag scan or auto tag, and an empty duplicate link. The faces are listed by id and
  // not counted, which shows that the one left belongs to media 2. Media 2 itself survives,
  // because duplicate_of is cleared and does not cascade.
  EXPECT_EQ(rows_of(conn_,
                    "SELECT (SELECT count(*) FROM tag), (SELECT count(*) FROM edit_history),"
                    " (SELECT group_concat(id) FROM face), (SELECT count(*) FROM face_scan),"
                    " (SELECT count(*) FROM face_scan_error), (SELECT count(*) FROM auto_tag_scan),"
                    " (SELECT count(*) FROM auto_tag), (SELECT duplicate_of FROM media WHERE id = 2)"),
            std::vector<std::string>{"0|0|2|0|0|0|0|NULL"});
}

TEST_F(CatalogueConstraints, DeletingPersonClearsFaceLinksAndEmbedding) {
  ASSERT_TRUE(conn_.execute_batch("DELETE FROM person WHERE id = 1"));
  // Both faces stay and lose only their links, the confirmed person and the suggested one alike. A
  // face is found in a picture and does not depend on the person it was assigned to.
  EXPECT_EQ(rows_of(conn_, "SELECT id, person_id, suggested_person_id FROM face ORDER BY id"),
            (std::vector<std::string>{"1|NULL|NULL", "2|NULL|NULL"}));
  // The embedding describes the person, so unlike the faces it is deleted along with it.
  EXPECT_EQ(single(conn_, "SELECT count(*) FROM person_embedding"), "0");
}

TEST_F(CatalogueConstraints, RefusedWritesFailWithTheEngineConstraintError) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // Each statement must break only the rule it names. The folder still holds media, and ratings 6
  // and -1 lie just outside the range 0 to 5. The scan rows use media 2, because media 1 already
  // has one and would fail on the primary key instead. The status update needs the auto_tag row
  // from SetUp, as an update that touches no row breaks no constraint. The last case repeats the
  // name of media 1 in the same folder.
  const Case cases[] = {
      {"DELETE FROM folder WHERE id = 1", "FOREIGN KEY constraint failed"},
      {"UPDATE media SET rating = 6 WHERE id = 1", "CHECK constraint failed: rating BETWEEN 0 AND 5"},
      {"UPDATE media SET rating = -1 WHERE id = 1", "CHECK constraint failed: rating BETWEEN 0 AND 5"},
      {"INSERT INTO auto_tag_scan (media_id, size, mtime_ns, model_key, vocab_rev, state)"
       " VALUES (2, 1, 1, 'm', 1, 'pending')",
       "CHECK constraint failed: state IN ('complete', 'error')"},
      {"INSERT INTO auto_tag_scan (media_id, size, mtime_ns, model_key, vocab_rev, state, error)"
       " VALUES (2, 1, 1, 'm', 1, 'complete', 'boom')",
       "CHECK constraint failed: (state = 'complete' AND error IS NULL) OR state = 'error'"},
      {"UPDATE auto_tag SET status = 'maybe'",
       "CHECK constraint failed: status IN ('suggested', 'accepted', 'rejected')"},
      {"INSERT INTO media (folder_id, filename, kind, size, mtime, width, height) VALUES (1, 'a.jpg', 0, 1, 1, 1, 1)",
       "UNIQUE constraint failed: media.folder_id, media.filename"},
  };
  for (const auto& c : cases) {
    // All cases share one connection and database, so a refused statement must leave the rows as
    // they were. The insert after the loop depends on this too: it succeeds only if no refused
    // scan row for media 2 was kept.
    auto result = conn_.execute_batch(c.sql);
    ASSERT_FALSE(result) << c.sql;
    EXPECT_EQ(result.error().kind, DbErrorKind::Sqlite);
    // For a CHECK, SQLite puts the text of the expression in the message, so rewording a
    // constraint in the schema changes the expected text here even when its meaning stays the
    // same.
    EXPECT_EQ(result.error().text(), c.message) << c.sql;
  }
  // An error-state scan may carry its error text.
  EXPECT_TRUE(
      conn_.execute_batch("INSERT INTO auto_tag_scan (media_id, size, mtime_ns, model_key, vocab_rev, state,"
                          " error) VALUES (2, 1, 1, 'm', 1, 'error', 'boom')"));
}

}  // namespace
}  // namespace torvel
