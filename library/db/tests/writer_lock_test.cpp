// library_writer_lock: the writer convention, and poisoning (taken and released at once, never
// cleared, readers unaffected).
#include "library/db/writer_lock.h"

#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>

#include "library/db/open.h"
#include "library/db/tests/db_test_support.h"

namespace torvel {
namespace {

using dbtest::single;
using dbtest::TempDir;

// A poisoned lock that nobody holds also counts as free, which the checks after poisoning rely on.
// The guard gained by a successful try is dropped on return, so asking leaves the lock as it was.
bool lock_is_free() {
  auto attempt = library_writer_lock().try_lock();
  return attempt.has_value();  // nullopt only while another holder has it
}

TEST(WriterLock, LibraryWriteHoldsTheLockFromBeginToCommit) {
  TempDir dir;
  auto conn = open_library_db(dir / "library.db");
  ASSERT_TRUE(conn);
  // The body looks at the lock and the transaction from inside the write. Even a deferred BEGIN
  // ends autocommit, so in_transaction is already true before the first insert.
  auto written = with_library_write(*conn, TransactionMode::Deferred, [&]() -> Status<DbError> {
    EXPECT_FALSE(lock_is_free());
    EXPECT_TRUE(conn->in_transaction());
    return conn->execute_batch("INSERT INTO root (path) VALUES ('/a')");
  });
  EXPECT_TRUE(written);
  EXPECT_TRUE(lock_is_free());
  EXPECT_EQ(single(*conn, "SELECT path FROM root"), "/a");

  // The first insert succeeds and the second repeats '/a', so the body fails with work already
  // done. Its error type is std::string, which is why each DbError is turned into its text.
  auto failed = with_library_write(*conn, TransactionMode::Immediate, [&]() -> Status<std::string> {
    if (auto inserted = conn->execute_batch("INSERT INTO root (path) VALUES ('/b')"); !inserted) {
      return Err(inserted.error().text());
    }
    return conn->execute_batch("INSERT INTO root (path) VALUES ('/a')").map_error([](const DbError& e) {
      return e.text();
    });
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "UNIQUE constraint failed: root.path");
  EXPECT_TRUE(lock_is_free());
  // Only '/a' from the earlier write remains: the rollback took the successful insert of '/b' with
  // it.
  EXPECT_EQ(single(*conn, "SELECT group_concat(path) FROM root"), "/a");
}

// Poisoning lasts for the rest of the process, so it is proved in a child process. The child
// writes each broken promise to standard error and exits 0 only when all hold.
int poisoned_lock_checks(const std::filesystem::path& dir) {
  int failures = 0;
  // Failures are counted instead of ending the run, so one child process reports every broken
  // promise.
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) {
      std::cerr << "FAILED: " << what << "\n";
      ++failures;
    }
  };
  auto conn = open_library_db(dir / "library.db");
  // Both databases are opened while the lock is still healthy, since a read-write open fails once
  // it is poisoned. Exit code 2 tells a failed setup from a failed check, which gives 1.
  if (!conn || !open_thumbs_db(dir / "thumbs.db")) return 2;

  // A writer whose body throws poisons the lock; its transaction is rolled back.
  try {
    (void)with_library_write(*conn, TransactionMode::Deferred, [&]() -> Status<DbError> {
      (void)conn->execute_batch("INSERT INTO root (path) VALUES ('/lost')");
      // The exception unwinds through the guard in with_library_write, and that is what poisons
      // the lock; returning an error would only roll back.
      throw std::runtime_error("writer failed inside");
    });
  } catch (const std::runtime_error&) {
  }
  check(library_writer_lock().is_poisoned(), "lock poisoned by the throwing writer");
  check(!conn->in_transaction() && single(*conn, "SELECT count(*) FROM root") == "0", "rolled back");

  for (auto open : {open_library_db, open_thumbs_db}) {
    auto reopened = open(dir / "library.db");
    check(!reopened && reopened.error().kind == DbErrorKind::WriterLockPoisoned &&
              reopened.error().text() == "library database writer lock was poisoned",
          "read-write open fails with WriterLockPoisoned");
  }
  auto fresh = open_library_db(dir / "never-created.db");
  check(!fresh, "open of a new file fails");
  // The three refused writes below share this flag, so a single check after them shows that no
  // body ran.
  bool ran = false;
  // The refusal text follows the body's error type: a DbError says "was poisoned", while the
  // std::string body further down gets "is poisoned".
  auto as_db = with_library_write(*conn, TransactionMode::Deferred, [&]() -> Status<DbError> {
    ran = true;
    return {};
  });
  check(!as_db && as_db.error().text() == "library database writer lock was poisoned", "DbError text");
  auto write = with_library_write(*conn, TransactionMode::Deferred, [&]() -> Status<std::string> {
    ran = true;
    return {};
  });
  check(!write && write.error() == "library database writer lock is poisoned", "writer text");
  auto own = with_library_write(
      *conn, TransactionMode::Deferred,
      [&]() -> Status<std::string> {
        ran = true;
        return {};
      },
      [] { return std::string("the caller's own text"); });
  check(!own && own.error() == "the caller's own text", "the caller's poisoned text");
  check(!ran, "write refused untouched");

  auto reader = open_library_db_readonly(dir / "library.db");
  check(reader && single(*reader, "SELECT count(*) FROM media") == "0", "read-only open still works");
  // Had a refused writer or open kept its guard, this try would find the lock taken.
  check(lock_is_free(), "each taker released the lock at once");
  check(library_writer_lock().is_poisoned(), "poisoning is never cleared");
  if (failures == 0) std::cerr << "all poisoning checks held\n";
  return failures == 0 ? 0 : 1;
}

TEST(WriterLockDeathTest, PoisonedLockFailsEveryWriterAndSparesReaders) {
  // In the threadsafe style the child is a fresh process that runs this test again up to
  // EXPECT_EXIT, so its poisoning stays out of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(std::exit(poisoned_lock_checks(dir.path())), ::testing::ExitedWithCode(0),
              "all poisoning checks held");
  EXPECT_FALSE(library_writer_lock().is_poisoned());  // the parent's lock is untouched
}

}  // namespace
}  // namespace torvel
