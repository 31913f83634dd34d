// Opening the databases: connection settings, refusals that leave the file untouched, atomic
// migrations, concurrent opens, and read-only opens that create nothing.
#include "library/db/open.h"
#include "library/db/schema.h"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <thread>

#include "library/db/tests/db_test_support.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using dbtest::read_bytes;
using dbtest::rows_of;
using dbtest::single;
using dbtest::TempDir;

TEST(Open, ConnectionSettingsOfReadWriteAndReadOnlyOpens) {
  TempDir dir;
  auto rw = open_library_db(dir / "library.db");
  ASSERT_TRUE(rw) << rw.error().text();
  // The read-only open comes second because it cannot create the file. The read-write connection
  // is still open here, so both sets of settings are read from the same database side by side.
  auto ro = open_library_db_readonly(dir / "library.db");
  ASSERT_TRUE(ro) << ro.error().text();
  auto ro_thumbs_missing = open_thumbs_db_readonly(dir / "thumbs.db");
  EXPECT_FALSE(ro_thumbs_missing);
  struct Case {
    const char* pragma;
    const char* read_write;
    const char* read_only;
  };
  // The journal mode is stored in the database file, so the read-only connection reports WAL as
  // well. The synchronous and foreign_keys settings belong to each connection, which is why the
  // two columns can differ. The timeout is in milliseconds and the mapping size in bytes, 256 MiB.
  const Case cases[] = {
      {"PRAGMA journal_mode", "wal", "wal"},
      {"PRAGMA synchronous", "1", "2"},  // NORMAL; a read-only connection keeps the default FULL
      {"PRAGMA foreign_keys", "1", "0"},
      {"PRAGMA busy_timeout", "5000", "5000"},
      {"PRAGMA mmap_size", "268435456", "268435456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(single(*rw, c.pragma), c.read_write) << c.pragma;
    EXPECT_EQ(single(*ro, c.pragma), c.read_only) << c.pragma;
  }
  auto write = ro->execute_batch("INSERT INTO root (path) VALUES ('/x')");
  ASSERT_FALSE(write);
  // The engine's message stays for the record; users read the cause in their language.
  EXPECT_EQ(write.error().message, "attempt to write a readonly database");
  // The locale is shared beyond this test, so its value is kept here and put back at the end. One
  // error object is read under both locales: text() has to follow the current locale at the time
  // of the call, while message stays as the engine gave it.
  const std::uint8_t saved = locale_flag.load();
  ASSERT_TRUE(set_locale("en"));
  EXPECT_EQ(write.error().text(), "The database file is read-only, so the changes could not be saved.");
  ASSERT_TRUE(set_locale("ja"));
  EXPECT_EQ(write.error().text(), "データベースのファイルが読み取り専用のため、変更を保存できません");
  locale_flag.store(saved);
}

TEST(Open, NewerVersionIsRefusedAndTheFileLeftByteForByte) {
  struct Case {
    const char* file;
    Result<Connection, DbError> (*open)(const std::filesystem::path&);
    int version;
    bool wal;  // a file left in rollback-journal mode must not be switched to WAL either
  };
  const Case cases[] = {
      {"library.db", open_library_db, kLibraryDbVersion + 1, true},
      {"library.db", open_library_db, kLibraryDbVersion + 1, false},
      {"thumbs.db", open_thumbs_db, kThumbsDbVersion + 1, true},
      {"thumbs.db", open_thumbs_db, kThumbsDbVersion + 1, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / c.file;
    {
      // The connection lives only in this block. When the last connection to a WAL database
      // closes, SQLite copies the log into the main file and removes it, so the bytes read
      // afterwards are the complete database.
      auto made = Connection::open(path, kReadWriteOpenFlags);
      ASSERT_TRUE(made);
      // The journal mode is set before the first table is made. The user_version written last is
      // one above the version the program knows, and that number alone makes the file too new.
      std::string script = std::string(c.wal ? "PRAGMA journal_mode = WAL;" : "") +
                           "CREATE TABLE future (x); INSERT INTO future VALUES (1);"
                           "PRAGMA user_version = " +
                           std::to_string(c.version) + ";";
      ASSERT_TRUE(made->execute_batch(script));
    }
    const std::string before = read_bytes(path);
    // The directory listing is compared as well as the bytes, since a refused open could leave a
    // journal or WAL file beside a database that is itself unchanged.
    const auto entries = dir.entries();
    auto opened = c.open(path);
    ASSERT_FALSE(opened) << c.file;
    EXPECT_EQ(opened.error().kind, DbErrorKind::Migration);
    EXPECT_NE(opened.error().text().find(std::to_string(c.version)), std::string::npos) << opened.error().text();
    // The comparison is made inside EXPECT_TRUE so that a failure does not print the two binary
    // files.
    EXPECT_TRUE(read_bytes(path) == before) << c.file << (c.wal ? " wal" : " rollback journal");
    EXPECT_EQ(dir.entries(), entries);
  }
}

TEST(Open, FailingStepRollsBackEveryPendingStep) {
  TempDir dir;
  auto path = dir / "x.db";
  // The third step first creates a table and only then fails, so there is work to undo both inside
  // the failing step and from the step that succeeded before it.
  const std::array<std::string_view, 3> steps = {
      "CREATE TABLE a (x); INSERT INTO a VALUES (1);",
      "CREATE TABLE b (x);",
      "CREATE TABLE c (x); INSERT INTO nowhere VALUES (1);",
  };
  // Brings the file to version 1 with the first step only, which leaves steps 2 and 3 pending for
  // the next open.
  ASSERT_TRUE(open_and_migrate(path, MigrationSteps(steps).first(1)));
  auto failed = open_and_migrate(path, steps);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, DbErrorKind::Migration);
  // Steps are counted from 1 in the message, and the SQL quoted is the whole step, not just the
  // statement that failed.
  EXPECT_EQ(
      failed.error().text(),
      "migration step 3 failed: no such table: nowhere; SQL: CREATE TABLE c (x); INSERT INTO nowhere VALUES (1);");
  // The file is at version 1 and one step is given, so this open runs nothing and shows what the
  // failure left: table a, but neither b from step 2 nor c from step 3.
  auto check = open_and_migrate(path, MigrationSteps(steps).first(1));
  ASSERT_TRUE(check);
  EXPECT_EQ(*read_user_version(*check), 1);
  EXPECT_EQ(rows_of(*check, "SELECT name FROM sqlite_master ORDER BY name"), std::vector<std::string>{"a"});

  // A later open tries the missing steps again; a current file runs none (step 1 would fail twice).
  const std::array<std::string_view, 3> mended = {steps[0], steps[1], "CREATE TABLE c (x);"};
  // The first round runs steps 2 and 3 and ends at version 3. The second finds nothing pending.
  // The single row in a shows that step 1 was not repeated in either.
  for (int round = 0; round < 2; ++round) {
    auto conn = open_and_migrate(path, mended);
    ASSERT_TRUE(conn) << conn.error().text();
    EXPECT_EQ(*read_user_version(*conn), 3);
    EXPECT_EQ(single(*conn, "SELECT count(*) FROM a"), "1");
  }
  // An empty list of steps must be refused, here for a file already at version 3.
  EXPECT_FALSE(open_and_migrate(path, MigrationSteps()));
}

TEST(Open, TwoThreadsOpeningOneNewFileMigrateItOnce) {
  // A step that cannot run twice: a second migration would fail on CREATE TABLE.
  const std::array<std::string_view, 1> steps = {"CREATE TABLE once (x); INSERT INTO once VALUES (1);"};
  // A race does not show on each run, so it is tried ten times, each in a new directory where
  // neither file exists yet.
  for (int trial = 0; trial < 10; ++trial) {
    TempDir dir;
    std::latch start(2);
    // Each thread writes only to its own slot and the main thread reads them after the joins, so
    // no lock is needed. The results are checked there and not inside the threads.
    std::array<std::optional<DbError>, 2> errors;
    std::array<std::thread, 2> threads;
    for (int t = 0; t < 2; ++t) {
      // The index t is captured by value, because the loop changes it while the thread may still
      // be starting. The latch then holds each thread until both have arrived, which makes the
      // opens overlap as far as possible.
      threads[t] = std::thread([&, t] {
        start.arrive_and_wait();
        auto conn = open_library_db(dir / "library.db");
        if (!conn) errors[t] = conn.error();
        auto custom = open_and_migrate(dir / "once.db", steps);
        if (!custom) errors[t] = custom.error();
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& error : errors) EXPECT_FALSE(error) << error->text();
    auto conn = open_and_migrate(dir / "once.db", steps);
    ASSERT_TRUE(conn);
    EXPECT_EQ(single(*conn, "SELECT count(*) FROM once"), "1");
    auto library = open_library_db_readonly(dir / "library.db");
    ASSERT_TRUE(library);
    EXPECT_EQ(*read_user_version(*library), kLibraryDbVersion);
  }
}

TEST(Open, ReadOnlyOpenOfMissingFileFailsAndCreatesNothing) {
  TempDir dir;
  // Both functions are given the same missing path; neither may create it, which the empty listing
  // after the loop confirms.
  for (auto open : {open_library_db_readonly, open_thumbs_db_readonly}) {
    auto conn = open(dir / "library.db");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind, DbErrorKind::Sqlite);
    EXPECT_EQ(conn.error().text(), "unable to open database file");
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(Open, FileThatIsNotADatabaseGivesTheEngineErrorAndIsNotWritten) {
  TempDir dir;
  auto path = dir / "library.db";
  // Doubling takes these 37 bytes to 9472, the first length not below 8192, so the file is far
  // longer than the 100-byte SQLite header. The open must then fail on what the file holds and not
  // on its being too short.
  std::string junk = "this is a text file, not a catalogue\n";
  while (junk.size() < 8192) junk += junk;
  dbtest::write_bytes(path, junk);
  for (auto open : {open_library_db, open_thumbs_db}) {
    auto conn = open(path);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind, DbErrorKind::Sqlite);
    EXPECT_EQ(conn.error().code, SQLITE_NOTADB);
    EXPECT_EQ(conn.error().text(), "file is not a database");
  }
  auto ro = open_library_db_readonly(path);
  if (ro) {  // the engine may only notice at the first read
    // Preparing the statement needs the schema, which has to be read from the file, so an open
    // that succeeded without reading anything must fail at this point.
    auto read = ro->prepare("SELECT count(*) FROM media");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "file is not a database");
  }
  EXPECT_TRUE(read_bytes(path) == junk);
  // The two read-write attempts and the read-only one must leave no journal, WAL or shared-memory
  // file behind.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"library.db"});
}

}  // namespace
}  // namespace torvel
