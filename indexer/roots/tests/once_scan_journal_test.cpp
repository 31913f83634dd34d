// The one-time scan journal: its reading rules, its written form and the in-memory set that
// always equals the file.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "indexer/files/tests/temp_dir.h"
#include "indexer/roots/once_scan_journal.h"

namespace torvel {
namespace {

using testing::TempDir;
using Keys = std::set<std::string>;

// Opened in binary so the comparison sees the exact bytes written; a file that cannot be opened
// yields an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OnceScanJournalTest, ReadsOnlyOneWellFormedVersionOneDocument) {
  struct Case {
    const char* bytes;
    Result<Keys, std::string> expected;
  };
  // The first case shows three rules at once: `/b/` loses its trailing slash, the keys end up in a
  // set, and the unknown member `x` is ignored. The second gives the same record as an array, by
  // position: version, then roots.
  const Case cases[] = {
      {R"({"version":1,"roots":["/b/","/a"],"x":{}})", Keys{"/a", "/b"}},
      {R"( [1,[]] )", Keys{}},
      {R"({"version":2,"roots":[]})", Err(std::string(kJournalVersionText))},
      {R"({"version":1,"roots":[],"roots":[]})", Err(std::string("duplicate field `roots`"))},
      {R"({"roots":[]})", Err(std::string("missing field `version`"))},
      {R"({"version":1})", Err(std::string("missing field `roots`"))},
      {R"({"version":1,"roots":[1]})", Err(std::string("invalid type: an integer, expected a string"))},
      {R"({"version":-1,"roots":[]})", Err(std::string("invalid type: an integer, expected u32"))},
      {R"("x")", Err(std::string("invalid type: a string, expected a one-time scan journal"))},
  };
  // Comparing whole results pins the exact error text as well as the failure.
  for (const Case& c : cases) EXPECT_EQ(parse_once_scan_journal(c.bytes), c.expected) << c.bytes;
  // Damaged bytes: the parser's own text, and a failure all the same.
  EXPECT_FALSE(parse_once_scan_journal(R"({"version":1,"roots":[]} x)"));
  EXPECT_FALSE(parse_once_scan_journal(R"({"version":1,"roots":[)"));
}

TEST(OnceScanJournalTest, ReadingNeverWritesAndAMissingFileIsEmpty) {
  TempDir dir;
  const auto path = once_scan_journal_path(dir.path());
  EXPECT_EQ(read_once_scan_journal(path).value(), Keys{});
  const std::string bad = R"({"version":3,"roots":["/a"]})";
  std::ofstream(path, std::ios::binary) << bad;
  EXPECT_EQ(read_once_scan_journal(path).error(), kJournalVersionText);
  // A refused journal stays on disk byte for byte, so reading alone cannot lose its entries.
  EXPECT_EQ(read_text(path), bad);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(OnceScanJournalTest, UpdatesKeepTheFileInStepAndDeleteItWhenEmpty) {
  TempDir dir;
  OnceScanJournal journal;
  journal.path = once_scan_journal_path(dir.path());
  ASSERT_TRUE(update_once_scan_journal(journal, "/e/b/", true));
  ASSERT_TRUE(update_once_scan_journal(journal, "/d/a", true));
  // The file lists keys in set order, not the order of the calls: `/e/b/` was added first, yet
  // `/d/a` is written before it.
  EXPECT_EQ(read_text(journal.path), R"({"version":1,"roots":["/d/a","/e/b"]})");
  ASSERT_TRUE(update_once_scan_journal(journal, "/d/a", false));
  // Removing a key that is already gone still succeeds and leaves `/e/b` in the file.
  ASSERT_TRUE(update_once_scan_journal(journal, "/d/a", false));
  EXPECT_EQ(read_text(journal.path), R"({"version":1,"roots":["/e/b"]})");
  ASSERT_TRUE(update_once_scan_journal(journal, "/e/b", false));
  EXPECT_FALSE(std::filesystem::exists(journal.path));
  // The last removal has deleted the file, so writing an empty set must also succeed when there is
  // nothing to delete.
  EXPECT_TRUE(write_once_scan_journal(journal.path, {}));
}

TEST(OnceScanJournalTest, FailedWriteIsUndoneInMemory) {
  TempDir dir;
  OnceScanJournal journal;
  // The parent directory is never created, which makes the write fail after the key has been
  // offered to the set.
  journal.path = dir.path() / "missing-dir" / "once-scans.json";
  EXPECT_FALSE(update_once_scan_journal(journal, "/a", true));
  // The first dereference goes through the lock to the guarded set, which must no longer hold
  // `/a`.
  EXPECT_TRUE((*journal.pending.lock())->empty());
}

}  // namespace
}  // namespace torvel
