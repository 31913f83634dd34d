/*
 * Runs complete_candidate_folders over a real directory tree and a catalogue that disagree on
 * purpose, to pin down which catalogued files join a folder list. The fixture builds both sides
 * before each test; the test then hands over its own list, which the call extends in place. One
 * test reads the extended list, the other makes the lookup of one file fail and expects that error
 * back.
 */
#include "indexer/scan_store/candidate_completion.h"

#include <cerrno>

#include "indexer/scan_store/tests/store_fixture.h"

namespace torvel {
namespace {

using testing::StoreTest;
using testing::write_file;

class CandidateCompletion : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    root = media / "root";
    for (const char* rel :
         {"A/a.jpg", "A/b.mp4", "A/notes.txt", "B/listed.jpg", "B/more.jpg", ".cache/c.jpg", "$R/r.jpg",
          "system volume INFORMATION/s.jpg", "nested/n.jpg", "real/l.jpg", "A/old.jpg"}) {
      write_file(root / rel, "x");
    }
    std::filesystem::create_directory_symlink(root / "real", root / "link");
    std::filesystem::create_directories(root / "A" / "dir.jpg");
    std::filesystem::create_symlink(root / "A" / "a.jpg", root / "A" / "sym.jpg");
    // One day before 1970; UTIME_OMIT leaves the access time as it is.
    struct timespec old[2] = {{0, UTIME_OMIT}, {-86400, 0}};
    ::utimensat(AT_FDCWD, (root / "A" / "old.jpg").c_str(), old, 0);
    auto catalogue = [&](const std::string& rel, std::vector<std::string> names) {
      const std::int64_t id = add_folder(rel.empty() ? root : root / rel);
      for (const std::string& n : names) add_media(id, n, 1);
    };
    // Only a.jpg, b.mp4 and old.jpg should come through: notes.txt is not media, dir.jpg is a
    // directory, sym.jpg a symlink, and gone.jpg is not on disk.
    catalogue("A", {"a.jpg", "b.mp4", "notes.txt", "dir.jpg", "sym.jpg", "old.jpg", "gone.jpg"});
    catalogue("B", {"listed.jpg", "more.jpg"});
    catalogue("Gone", {"g.jpg"});
    catalogue(".cache", {"c.jpg"});
    catalogue("$R", {"r.jpg"});
    catalogue("system volume INFORMATION", {"s.jpg"});
    catalogue("nested", {"n.jpg"});
    // On disk the file is real/l.jpg; a folder catalogued through the symlink must not be
    // followed.
    catalogue("link", {"l.jpg"});
    // Lies beside root yet begins with the same characters, so a bare string prefix would count it
    // as inside.
    add_folder(media / "rootless");
    roots = {{root.string(), RootPolicy::Always}, {(root / "nested").string(), RootPolicy::Excluded}};
  }

  static std::vector<std::string> names(const EnumeratedFolder& f) {
    std::vector<std::string> out;
    for (const FileEntry& e : f.files) out.push_back(e.name);
    return out;
  }

  std::filesystem::path root;
  std::vector<RootSetting> roots;
  std::uint64_t metadata_ns = 0;
};

TEST_F(CandidateCompletion, ReachableCataloguedFilesAreAddedAndTheRestSkipped) {
  FileEntry listed;
  listed.name = "listed.jpg";
  std::vector<EnumeratedFolder> folders{{root / "B", {listed}}};
  auto done = complete_candidate_folders(library, root, roots, folders, false, metadata_ns);
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].path, root / "A");  // sorted by path
  EXPECT_EQ(names(folders[0]), (std::vector<std::string>{"a.jpg", "b.mp4", "old.jpg"}));
  EXPECT_EQ(folders[1].path, root / "B");
  EXPECT_EQ(names(folders[1]), (std::vector<std::string>{"listed.jpg", "more.jpg"}));
  EXPECT_EQ(folders[1].files[1].folder_ordinal, 1u);

  const FileEntry& video = folders[0].files[1];
  EXPECT_EQ(video.kind, MediaKind::Video);
  EXPECT_EQ(video.size, 1u);
  EXPECT_TRUE(video.mtime_ns.has_value());
  const FileEntry& old = folders[0].files[2];
  // A time before 1970 does not fit the unsigned seconds, which become 0, and the nanoseconds stay
  // empty; the sign survives in local_mtime_ms.
  EXPECT_EQ(old.mtime, 0u);
  EXPECT_FALSE(old.mtime_ns);
  EXPECT_LT(old.local_mtime_ms, 0);
  EXPECT_EQ(metadata_ns, 0u);  // stage timing off
}

TEST_F(CandidateCompletion, AccessErrorsEndTheStepButMissingPathsSkip) {
  auto denying = [&](const std::filesystem::path& p) -> Result<struct stat, IoError> {
    // Just this file is refused; the rest get the real lstat, under which an absent path is a skip
    // and not a failure.
    if (p.filename() == "b.mp4") return Err(IoError::from_errno(EACCES));
    return lstat_entry(p);
  };
  std::vector<EnumeratedFolder> folders;
  auto done = complete_candidate_folders(library, root, roots, folders, true, metadata_ns, denying);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), IoError::from_errno(EACCES).text());
  // With timing on, the time spent is counted even though the call fails.
  EXPECT_GT(metadata_ns, 0u);
}

}  // namespace
}  // namespace torvel
