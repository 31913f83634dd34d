// options.db: loading old and damaged files without touching them, the migrations of old
// documents, and saving.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/i18n/i18n.h"
#include "library/options/options_store.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Tries the options store on real files in a temporary directory made for each test. A test
// prepares options.db with raw bytes or SQL, calls the store, and then looks at the file's bytes
// or at its rows through a separate connection, so the result does not rest on the store's own
// reading. The migrations of old documents are tested on text alone, through
// app_options_from_stored_json. Error messages depend on the process-wide locale, which a test may
// change and the fixture sets back.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before the caller goes on. An existing file is replaced.
void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs SQL against a file with a connection of the test's own.
void run_sql(const fs::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The text is copied before sqlite3_free releases it, and the connection is closed before the
  // assertion below, which leaves the function on failure. It leaves only this function; the
  // calling test goes on.
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The rows of preferences as "id:json" lines.
std::string stored_rows(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string rows;
  // Errors are not reported here. If the file cannot be opened or the table is missing, rows stays
  // empty and the caller's comparison fails.
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT id, json FROM preferences ORDER BY id",
        [](void* out, int, char** values, char**) {
          auto& text = *static_cast<std::string*>(out);
          text += std::string(values[0]) + ":" + values[1] + "\n";
          // Zero tells sqlite3_exec to go on with the next row; another value would stop the
          // query.
          return 0;
        },
        &rows, nullptr);
  }
  sqlite3_close(db);
  return rows;
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'. Double quotes
// need no change, so JSON text passes through readable.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Gives each test a directory of its own. db_ is only a path after SetUp; the file appears when
// the test or a successful save creates it, which lets tests check that nothing was created.
class OptionsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "torvel-options-XXXXXX").string();
    // mkdtemp creates the directory and writes its final name over the XXXXXX in templ, so the
    // buffer has to be writable and dir_ can be set only afterwards.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    db_ = dir_ / "options.db";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // The locale belongs to the whole process, so a test that switched to "en" would otherwise
    // change the messages seen by later tests.
    ASSERT_TRUE(set_locale("ja"));
  }

  // Creates the table as well as the row, so it works once per file: a second call would fail
  // because the table already exists.
  void store_document(const std::string& json) {
    run_sql(db_,
            "CREATE TABLE preferences (id INTEGER PRIMARY KEY CHECK (id = 1), json TEXT NOT NULL);"
            "INSERT INTO preferences VALUES (1, " +
                quoted(json) + ");");
  }

  fs::path dir_;
  fs::path db_;
};

// A table without a row is a success that gives the defaults. A missing table is an error, as the
// next test shows.
TEST_F(OptionsStore, TableWithoutRowLoadsTheDefaults) {
  run_sql(db_, "CREATE TABLE preferences (id INTEGER PRIMARY KEY CHECK (id = 1), json TEXT NOT NULL);");
  auto loaded = load_app_options(db_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, default_app_options());
}

TEST_F(OptionsStore, DamagedFilesFailAndStayByteIdentical) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error_part;
  };
  // SQLite takes a file of zero bytes as an empty database, so the first case opens without
  // trouble and fails only when the table is looked up.
  const Case cases[] = {
      {"empty file", [](const fs::path& p) { write_bytes(p, ""); }, "no such table: preferences"},
      {"not a database", [](const fs::path& p) { write_bytes(p, std::string(4096, '\x5a') + "garbage"); },
       "file is not a database"},
      {"foreign database", [](const fs::path& p) { run_sql(p, "CREATE TABLE other (x);"); },
       "no such table: preferences"},
      {"truncated database",
       [](const fs::path& p) {
         run_sql(p,
                 "CREATE TABLE preferences (id INTEGER PRIMARY KEY, json TEXT);"
                 "INSERT INTO preferences VALUES (1, '{}');");
         // run_sql has closed its connection by now, so the whole database is in the file. The
         // first 100 bytes kept below are SQLite's file header; the pages with the table are lost.
         const std::string bytes = read_bytes(p);
         write_bytes(p, bytes.substr(0, 100));
       },
       ""},
      {"document is not JSON",
       [](const fs::path& p) {
         run_sql(p,
                 "CREATE TABLE preferences (id INTEGER PRIMARY KEY, json TEXT);"
                 "INSERT INTO preferences VALUES (1, '{\"locale\":');");
       },
       "not valid JSON"},
      {"json is null",
       [](const fs::path& p) {
         // This table has no NOT NULL on json, which is what allows the null to be stored and
         // makes the loader's own check of the column type necessary.
         run_sql(p,
                 "CREATE TABLE preferences (id INTEGER PRIMARY KEY, json TEXT);"
                 "INSERT INTO preferences VALUES (1, NULL);");
       },
       "not text (column type null)"},
      {"json is a blob",
       [](const fs::path& p) {
         // The bytes would be a valid document as text. It is the column type that is refused, not
         // the content.
         run_sql(p,
                 "CREATE TABLE preferences (id INTEGER PRIMARY KEY, json BLOB);"
                 "INSERT INTO preferences VALUES (1, CAST('{}' AS BLOB));");
       },
       "not text (column type blob)"},
      {"json is a number",
       [](const fs::path& p) {
         // The column has no declared type, so 7 stays a number. In a TEXT column SQLite would
         // turn it into text and this case would not arise.
         run_sql(p,
                 "CREATE TABLE preferences (id INTEGER PRIMARY KEY, json);"
                 "INSERT INTO preferences VALUES (1, 7);");
       },
       "not text (column type number)"},
      {"json is not UTF-8",
       [](const fs::path& p) {
         // The cast labels the bytes as text without checking their encoding, so they pass the
         // column type check and it is the JSON reader that has to refuse them.
         run_sql(p,
                 "CREATE TABLE preferences (id INTEGER PRIMARY KEY, json TEXT);"
                 "INSERT INTO preferences VALUES (1, CAST(X'7B226C6F63616C65223A22FF227D' AS TEXT));");
       },
       "not valid JSON"},
      {"member of the wrong type",
       [](const fs::path& p) {
         run_sql(p,
                 "CREATE TABLE preferences (id INTEGER PRIMARY KEY, json TEXT);"
                 "INSERT INTO preferences VALUES (1, '{\"scan_photos\":\"yes\"}');");
       },
       "scan_photos: invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the previous case; a CREATE TABLE would otherwise run against that file
    // and could fail.
    fs::remove(db_);
    c.make(db_);
    const std::string before = read_bytes(db_);
    auto loaded = load_app_options(db_);
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error(), HasSubstr(c.error_part));
    EXPECT_EQ(read_bytes(db_), before);
    EXPECT_EQ(fs::directory_iterator(dir_)->path(), db_) << "no journal or other file appeared";
  }
}

TEST_F(OptionsStore, StoredSchemaTwoFailsWithTheValidationText) {
  store_document(R"({"schema_version":2})");
  // The document names no locale, so the record has the default "ja", yet the message is expected
  // in English: the process locale decides.
  ASSERT_TRUE(set_locale("en"));
  EXPECT_EQ(load_app_options(db_).error(), "Unsupported settings format: 2");
}

TEST_F(OptionsStore, OldDocumentsAreBroughtUpToDate) {
  struct Case {
    const char* document;
    std::function<void(AppOptions&)> expect;
  };
  auto set_raws = [](FormatOptions& f, bool v) {
    f.cr2 = f.cr3 = f.nef = f.arw = f.dng = f.orf = f.rw2 = f.raf = v;
  };
  // A formats object from the current form names jpg, tif, heic and cr2; those rows are kept out
  // of the migration.
  const char* kCurrentNames = R"("jpg":true,"tif":true,"heic":true,"cr2":true)";
  // Only the name jpg is missing, so jpeg is read as the older switch for the whole family, and
  // its false goes to jpg, jpeg and jpe.
  const std::string jpeg_only = std::string(R"({"formats":{"tif":true,"heic":true,"cr2":true,"jpeg":false}})");
  // Without tif, the member tiff is the older single switch. Its false moves to tif and tiff_ext,
  // and the tiff group itself comes out on, as in the default record. heif and raw are handled
  // alike in the next two documents.
  const std::string tiff_old = std::string(R"({"formats":{"jpg":true,"heic":true,"cr2":true,"tiff":false}})");
  const std::string heif_old = std::string(R"({"formats":{"jpg":true,"tif":true,"cr2":true,"heif":false}})");
  const std::string raw_old = std::string(R"({"formats":{"jpg":true,"tif":true,"heic":true,"raw":false}})");
  // With all four names present nothing is moved: tiff false stays the group switch, while tif and
  // tiff_ext remain on.
  const std::string current =
      std::string(R"({"formats":{)") + kCurrentNames + R"(,"tiff":false,"heif":false,"raw":false,"jpeg":false}})";
  const std::string oldest = R"({"formats":{"jpeg":false,"tiff":false,"heif":true,"raw":false,"mp4":false}})";
  // The rows hold pointers from c_str(), so the strings above must live as long as this table. In
  // the rows for old roots, a single root becomes a list of one if it is a string; a number, null
  // or array is dropped without an error, although the reader itself refuses unknown members.
  const Case cases[] = {
      {R"({"setup_pending_root":"/photos/2019"})",
       [](AppOptions& o) { o.setup_pending_roots = {"/photos/2019"}; }},
      {R"({"auto_tag_pending_root":""})", [](AppOptions& o) { o.auto_tag_pending_roots = {""}; }},
      {R"({"setup_pending_root":"/old","setup_pending_roots":["/a","/b"]})",
       [](AppOptions& o) {
         // When both forms are present the list wins, and "/old" is not added to it.
         o.setup_pending_roots = {"/a", "/b"};
       }},
      {R"({"setup_pending_roots":[],"setup_pending_root":7})", [](AppOptions&) {}},
      {R"({"auto_tag_pending_root":null})", [](AppOptions&) {}},
      {R"({"auto_tag_pending_root":["/x"]})", [](AppOptions&) {}},
      {jpeg_only.c_str(), [](AppOptions& o) { o.formats.jpg = o.formats.jpeg = o.formats.jpe = false; }},
      {tiff_old.c_str(), [](AppOptions& o) { o.formats.tif = o.formats.tiff_ext = false; }},
      {heif_old.c_str(), [](AppOptions& o) { o.formats.heic = o.formats.heif_ext = false; }},
      {raw_old.c_str(), [&](AppOptions& o) { set_raws(o.formats, false); }},
      {current.c_str(),
       [](AppOptions& o) { o.formats.tiff = o.formats.heif = o.formats.raw = o.formats.jpeg = false; }},
      {oldest.c_str(),
       [&](AppOptions& o) {
         // Each family is moved by itself: jpeg, tiff and raw spread their false, while heif
         // spreads true and so changes nothing. mp4 belongs to no such family and keeps its own
         // value.
         o.formats.jpg = o.formats.jpeg = o.formats.jpe = false;
         o.formats.tif = o.formats.tiff_ext = false;
         set_raws(o.formats, false);
         o.formats.mp4 = false;
       }},
      // An empty formats object is from before the switches too; every switch was on.
      {R"({"formats":{}})", [](AppOptions&) {}},
      {R"({"locale":"en"})", [](AppOptions& o) { o.locale = "en"; }},
      // Unknown names are repaired on load only.
      {R"({"ui":{"skin":"Blue","thumbnail_label":"size"}})", [](AppOptions&) {}},
      {R"({"ui":{"skin":"green","thumbnail_label":"tags"}})",
       [](AppOptions& o) {
         o.ui.skin = "green";
         o.ui.thumbnail_label = "tags";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    AppOptions expected = default_app_options();
    c.expect(expected);
    auto got = app_options_from_stored_json(c.document);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, expected);
  }
}

TEST_F(OptionsStore, LoadingAnOldDocumentDoesNotWriteItBack) {
  // Needs three repairs at once: a single root, an old formats group and an unknown skin. The
  // loaded record shows all of them, while the stored text must stay as it is.
  const std::string old = R"({"setup_pending_root":"/写真","formats":{"jpeg":false},"ui":{"skin":"pink"}})";
  store_document(old);
  const std::string before = read_bytes(db_);
  auto loaded = load_app_options(db_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->setup_pending_roots, std::vector<std::string>{"/写真"});
  EXPECT_FALSE(loaded->formats.jpg);
  EXPECT_TRUE(loaded->formats.tiff);
  EXPECT_EQ(loaded->ui.skin, "blue");
  EXPECT_EQ(read_bytes(db_), before);
  EXPECT_EQ(stored_rows(db_), "1:" + old + "\n");
}

TEST_F(OptionsStore, SavedRecordLoadsBackEqual) {
  AppOptions o = default_app_options();
  o.locale = "en";
  // The single quote would end an SQL literal and the double quotes need escaping in JSON, so this
  // path checks both layers on the way in and out.
  o.setup_pending_roots = {"/media/it's \"quoted\"", "/写真"};
  // Within 1 to 100, and an existing pair is changed so the count stays five; otherwise the save
  // would be refused.
  o.printing.sizes_cm[3] = {12.5, 99.75};
  o.ui.media_sort = MediaSort::filename;
  o.formats.wmv = false;
  o.face_group_threshold = 40;
  ASSERT_TRUE(save_app_options(dir_, o));
  EXPECT_EQ(stored_rows(db_), "1:" + serialize_app_options(o) + "\n");
  auto loaded = load_app_options(db_);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, o);
}

// stored_rows lists every row, so this comparison would also show a second row added next to the
// first.
TEST_F(OptionsStore, SecondSaveReplacesTheOneRow) {
  AppOptions first = default_app_options();
  first.ui.skin = "dark";
  AppOptions second = default_app_options();
  second.ui.skin = "green";
  ASSERT_TRUE(save_app_options(dir_, first));
  ASSERT_TRUE(save_app_options(dir_, second));
  EXPECT_EQ(stored_rows(db_), "1:" + serialize_app_options(second) + "\n");
}

// Covers both starting points: with no file, the refused save must not create one; with a saved
// file, it must leave every byte alone.
TEST_F(OptionsStore, RejectedRecordTouchesNothing) {
  AppOptions bad = default_app_options();
  bad.ui.thumbnail_label = "Tags";
  auto saved = save_app_options(dir_, bad);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), translate_message("ja", "options.unsupported_thumbnail_label"));
  EXPECT_FALSE(fs::exists(db_));

  ASSERT_TRUE(save_app_options(dir_, default_app_options()));
  const std::string before = read_bytes(db_);
  EXPECT_FALSE(save_app_options(dir_, bad));
  EXPECT_EQ(read_bytes(db_), before);
}

TEST_F(OptionsStore, FailedWriteRollsBackAndKeepsTheOldRow) {
  // A table of another shape: the upsert fails inside the transaction.
  run_sql(db_,
          "CREATE TABLE preferences (id INTEGER PRIMARY KEY, json TEXT NOT NULL, extra TEXT NOT NULL);"
          "INSERT INTO preferences VALUES (1, 'old', 'x');");
  // The column extra is NOT NULL and has no default, so a write that supplies only id and json is
  // refused by SQLite after the transaction has begun.
  auto saved = save_app_options(dir_, default_app_options());
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), HasSubstr("NOT NULL"));
  EXPECT_EQ(stored_rows(db_), "1:old\n");
  // In SQLite's default mode the rollback journal goes away when the transaction ends, so a file
  // left here would point to an unfinished one.
  EXPECT_FALSE(fs::exists(dir_ / "options.db-journal"));
}

TEST_F(OptionsStore, DamagedFileIsReplacedOnlyWhenTheUserSaves) {
  // Longer than SQLite's file header and without its signature, so the file is refused as not
  // being a database.
  const std::string garbage(8192, '\x11');
  write_bytes(db_, garbage);
  // Loading keeps the damaged file exactly as it is.
  EXPECT_FALSE(load_app_options(db_));
  EXPECT_EQ(read_bytes(db_), garbage);
  // Saving replaces it with a sound file holding the saved record.
  AppOptions changed = default_app_options();
  changed.locale = "en";
  ASSERT_TRUE(save_app_options(dir_, changed));
  // No temporary file may stay beside options.db after the replacement.
  EXPECT_FALSE(fs::exists(dir_ / "options.db.tmp"));
  auto loaded = load_app_options(db_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->locale, "en");
}

// The default record passes validation, so the save fails because of the directory: SQLite can
// create a database file but not the directory above it. Loading must not create it either.
TEST_F(OptionsStore, MissingDirectoryIsNotCreated) {
  const fs::path missing = dir_ / "absent";
  EXPECT_FALSE(save_app_options(missing, default_app_options()));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(load_app_options(missing / "options.db"));
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace torvel
