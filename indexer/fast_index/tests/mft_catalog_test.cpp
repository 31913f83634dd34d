// The enumeration and the journal check over an in-memory volume: the pass's rules (records below
// 24, DOS names, hard links, folders with media names, loops and reused parents), the selection
// below a root, the catalogue's reuse and removal, and the journal's rounds and touch test.
#include "indexer/fast_index/mft_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "indexer/fast_index/tests/fake_volume.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;
using testing::FakeVolume;

std::string english(const char* key) { return translate_message("en", key); }

// A mounted volume at a temporary folder whose folders exist on disk (the root check resolves
// them), with its records in memory.
class MftCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)set_locale("en");
    mount_ = fs::temp_directory_path() / ("fi-mft-" + std::to_string(::getpid()));
    fs::remove_all(mount_);
    for (const char* d : {"Photos/2024", "Photos2", "Other", "写真"}) fs::create_directories(mount_ / d);
    mounts_ = [this]() -> Result<std::vector<ntfs::MountEntry>> {
      return std::vector<ntfs::MountEntry>{{1, "/", "/", "ext4", "/dev/sda1", false},
                                           {2, "/", mount_.string(), "ntfs3", "/dev/fake", true}};
    };
    v_.records[5].folder = true;           // the root folder
    v_.add(2, false, 5, u"$LogFile.jpg");  // a metadata record is never visited
    v_.add(30, true, 5, u"Photos");
    v_.add(31, true, 30, u"2024");
    v_.add(32, true, 5, u"Photos2");
    v_.add(33, true, 5, u"Other");
    v_.add(34, true, 5, u"写真");
    v_.add(40, false, 31, u"IMG_0001.JPG");
    v_.add(40, false, 32, u"copy.jpg");  // a hard link in another folder
    v_.add(41, false, 30, u"LONGNAME.MP4");
    v_.add(41, false, 30, u"LONGNA~1.MP4", ntfs::NameSpace::Dos);
    v_.add(42, false, 30, u"report.pdf");
    v_.add(43, true, 30, u"album.jpg");
    v_.add(44, false, 33, u"x.png");
    v_.add(45, false, 34, u"ΣΑΣ.heic");
    v_.add(46, false, 30, u"gone.jpg");
    v_.records[46].in_use = false;  // a deleted record
    fs::create_directories(mount_ / "Photos/album.jpg");
    access_ = testing::fake_access(v_);
  }
  void TearDown() override {
    fs::remove_all(mount_);
    (void)set_locale("ja");
  }
  Result<std::vector<std::string>> run(const std::string& rel) {
    return enumerate_root_from_mft((mount_ / rel).string(), cache_, *access_, mounts_);
  }
  std::string p(const std::string& rel) { return (mount_ / rel).string(); }

  fs::path mount_;
  MountTableSource mounts_;
  FakeVolume v_;
  std::unique_ptr<VolumeAccess> access_;
  CatalogCache cache_;
};

TEST_F(MftCatalogTest, TheRootAndItsFoldersAreListedByThePassRules) {
  auto photos = run("Photos");
  ASSERT_TRUE(photos) << photos.error();
  EXPECT_EQ(*photos, (std::vector<std::string>{p("Photos/2024/IMG_0001.JPG"), p("Photos/LONGNAME.MP4")}));
  auto whole = run("");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole,
            (std::vector<std::string>{p("Other/x.png"), p("Photos/2024/IMG_0001.JPG"), p("Photos/LONGNAME.MP4"),
                                      p("Photos2/copy.jpg"), p("写真/ΣΑΣ.heic")}));
  auto sibling = run("Photos2/");
  ASSERT_TRUE(sibling);
  EXPECT_EQ(*sibling, std::vector<std::string>{p("Photos2/copy.jpg")});
  auto folder_named_jpg = run("Photos/album.jpg");
  ASSERT_TRUE(folder_named_jpg);
  EXPECT_TRUE(folder_named_jpg->empty());
  EXPECT_EQ(v_.mft_opens, 1);  // one pass served every request
}

TEST_F(MftCatalogTest, BrokenParentChainsFailTheWholeEnumeration) {
  {
    FakeVolume loop = v_;
    loop.add(50, true, 51, u"a");
    loop.add(51, true, 50, u"b");
    loop.add(52, false, 51, u"c.jpg");
    v_ = loop;
    auto r = run("Photos");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), english("fastIndex.mftPathResolveFailed"));
  }
  v_.records.erase(50);
  v_.records.erase(51);
  v_.records.erase(52);
  v_.records[31].sequence = 2;  // the folder's record was reused since its child was named
  auto r = run("Photos");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), english("fastIndex.mftPathResolveFailed"));
}

TEST_F(MftCatalogTest, ALoopFailsAtItsFirstRepeatedFolderAndNoFolderIsResolvedAgain) {
  // Each loop among folders 50 and up (a file and a folder inside it are resolved through it):
  // every folder's names are read at most twice in the pass, once where the pass visits it and
  // once on a way up, however long the chain would be walked round.
  const std::vector<std::vector<std::uint64_t>> loops = {{50}, {50, 51}, {51, 50}, {50, 51, 52, 53}};
  for (const auto& loop : loops) {
    FakeVolume v = v_;
    v.name_reads.clear();
    for (std::size_t i = 0; i < loop.size(); ++i) {
      v.add(loop[i], true, loop[(i + 1) % loop.size()], u"f" + std::u16string(1, u'0' + static_cast<char16_t>(i)));
    }
    v.add(60, false, loop.front(), u"c.jpg");
    v.add(61, true, loop.back(), u"inner");
    v_ = v;
    cache_.clear();
    auto r = run("Photos");
    ASSERT_FALSE(r) << loop.size();
    EXPECT_EQ(r.error(), english("fastIndex.mftPathResolveFailed"));
    for (std::uint64_t n : loop)
      EXPECT_LE(v_.name_reads[n], 2) << "folder " << n << " of a loop of " << loop.size();
  }
}

TEST_F(MftCatalogTest, APassNobodyWaitsForEndsBeforeItsNextChunk) {
  v_.record_count = 10 * 4096;
  auto mft = access_->open_mft(std::move(*access_->open_volume("/dev/fake")));
  ASSERT_TRUE(mft);
  int asked = 0;
  auto pass = read_volume_pass(**mft, mount_.string(), mount_.string(), [&] { return ++asked == 3; });
  ASSERT_FALSE(pass);
  EXPECT_EQ(pass.error(), english("fastIndex.sessionFinished"));
  EXPECT_EQ(asked, 3);  // two chunks read, the third never
  auto whole = read_volume_pass(**mft, mount_.string(), mount_.string(), [&] { return false; });
  ASSERT_TRUE(whole) << whole.error();
}

TEST_F(MftCatalogTest, RootsOutsideTheCatalogueOrTheVolumeFail) {
  fs::create_directories(mount_ / "New");
  auto missing = run("New");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), english("fastIndex.rootNotInCatalog"));
  auto nonexistent = run("Nope");
  ASSERT_FALSE(nonexistent);
  EXPECT_NE(nonexistent.error().find("No such file"), std::string::npos);
  v_.records[60] = {1, false, true, false, 0, {}};  // in use in the bitmap but failing validation
  auto corrupt = run("Photos");
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error(), english("fastIndex.mftCorrupt"));
  auto bind = [this]() -> Result<std::vector<ntfs::MountEntry>> {
    return std::vector<ntfs::MountEntry>{{2, "/Sub", mount_.string(), "ntfs3", "/dev/fake", true}};
  };
  EXPECT_EQ(check_fast_index_root(p("Photos"), bind).error(), english("fastIndex.mountRootUnsupported"));
  auto share = [this]() -> Result<std::vector<ntfs::MountEntry>> {
    return std::vector<ntfs::MountEntry>{{2, "/", mount_.string(), "cifs", "//server/share", false}};
  };
  EXPECT_EQ(check_fast_index_root(p("Photos"), share).error(), english("fastIndex.localRootOnly"));
  EXPECT_FALSE(fast_index_supported_for_root(p("Photos"), share));
}

TEST_F(MftCatalogTest, AVolumeWhoseJournalCannotCoverChangesIsRefused) {
  v_.coverage_error = "the volume is mounted read-write at /x by a Linux driver, which keeps no change journal";
  auto r = run("Photos");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("The USN journal is unavailable: the volume is mounted read-write", 0), 0u)
      << r.error();
  v_.coverage_error.reset();
  v_.journal_error = "USN journal is not active on this volume";
  r = run("Photos");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The USN journal is unavailable: USN journal is not active on this volume");
}

TEST_F(MftCatalogTest, EachOpeningOfTheVolumeOrItsJournalFailsWithItsOwnText) {
  // A fresh enumeration opens the volume for the journal (1) and again for the MFT (2); its check
  // opens it to read the journal from the noted position (3) and again for the journal's end (4).
  struct Case {
    std::map<int, std::string> volume_errors, journal_errors;
    std::string error;
  };
  const Case cases[] = {
      {{{1, "access denied"}}, {}, "Could not open the NTFS volume: access denied"},
      {{{2, "access denied"}}, {}, "Could not open the MFT volume: access denied"},
      {{{3, "access denied"}}, {}, "Could not check the USN volume: access denied"},
      {{{4, "io error: gone (os error 5)"}}, {}, "Could not check the USN volume: io error: gone (os error 5)"},
      {{},
       {{1, "USN journal is not active on this volume"}},
       "The USN journal is unavailable: USN journal is not active on this volume"},
      {{},
       {{2, "USN journal is not active on this volume"}},  // deleted since the pass
       "The USN journal was reset or rolled back: USN journal is not active on this volume"},
      {{},
       {{3, "the USN journal is being deleted"}},
       "Could not check the USN journal state: the USN journal is being deleted"},
  };
  for (const Case& c : cases) {
    cache_.clear();
    v_.volume_opens = v_.journal_opens = 0;
    v_.volume_open_errors = c.volume_errors;
    v_.journal_open_errors = c.journal_errors;
    auto r = run("Photos");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(cache_.empty());
  }
}

TEST_F(MftCatalogTest, APathLongerThanTheLimitInUtf16UnitsFailsThePass) {
  // Folders named with 255 units, each with its separator: 127 of them stay within 32,767 units,
  // 128 pass it. The names' UTF-8 length plays no part ("é" is one unit and two bytes, U+1F600 two
  // units and four bytes).
  struct Case {
    std::u16string unit;
    int depth;
    bool fits;
  };
  const Case cases[] = {{u"a", 127, true},
                        {u"a", 128, false},
                        {u"é", 127, true},
                        {u"\U0001F600", 128, true},  // 254 units a name
                        {u"\U0001F600", 129, false}};
  for (const Case& c : cases) {
    FakeVolume v;
    v.record_count = 512;
    v.records[5].folder = true;
    std::u16string name;
    while (name.size() + c.unit.size() <= 255) name += c.unit;
    std::uint64_t parent = 5;
    for (int i = 0; i < c.depth; ++i) {
      v.add(100 + i, true, parent, name);
      parent = 100 + i;
    }
    v.add(99, false, parent, u"IMG.JPG");  // visited first, so its folders are resolved from it
    v.add(50, true, 5, u"Photos");
    v_ = v;
    cache_.clear();
    auto r = run("Photos");
    ASSERT_EQ(bool(r), c.fits) << c.depth;
    if (!c.fits) {
      EXPECT_EQ(r.error(), english("fastIndex.mftPathResolveFailed"));
    }
  }
}

TEST_F(MftCatalogTest, ChangesAfterThePassFailTheRootTheyTouchAndDropTheCatalogue) {
  ASSERT_TRUE(run("Photos"));
  v_.change(33, u"new.jpg");  // elsewhere: Other
  ASSERT_TRUE(run("Photos"));
  auto other = run("Other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), english("fastIndex.usnTouchedRoot"));
  EXPECT_TRUE(cache_.empty());
  ASSERT_TRUE(run("Photos"));  // a new pass, after the change
  EXPECT_EQ(v_.mft_opens, 2);
  v_.change(31, u"IMG_0002.JPG");  // below the root
  EXPECT_EQ(run("Photos").error(), english("fastIndex.usnTouchedRoot"));
}

TEST_F(MftCatalogTest, TheTouchTestCoversTheRootItsAncestorsCaseAndUnknownFolders) {
  const DirectoryPaths dirs = {{5, {"/v"}}, {30, {"/v/Photos"}}, {31, {"/v/Photos/2024"}}, {33, {"/v/Other"}}};
  const std::string root = touch_key("/v/Photos");
  const auto rec = [](std::uint64_t parent, std::u16string name, std::uint64_t high = 0) {
    ntfs::UsnRecord r;
    r.parent_low = (3ull << 48) | parent;  // the sequence number plays no part
    r.parent_high = high;
    r.name = std::move(name);
    return r;
  };
  EXPECT_TRUE(usn_record_touches_root(rec(31, u"a.jpg"), dirs, root));
  EXPECT_TRUE(usn_record_touches_root(rec(5, u"Photos"), dirs, root));     // the root renamed
  EXPECT_TRUE(usn_record_touches_root(rec(5, u"PHOTOS"), dirs, root));     // letter case ignored
  EXPECT_TRUE(usn_record_touches_root(rec(99, u"a.jpg"), dirs, root));     // a folder made after the pass
  EXPECT_TRUE(usn_record_touches_root(rec(33, u"a.jpg", 1), dirs, root));  // a version-3 upper half
  EXPECT_TRUE(usn_record_touches_root(rec(33, u"a.jpg"), {}, root));
  EXPECT_FALSE(usn_record_touches_root(rec(33, u"a.jpg"), dirs, root));
  EXPECT_FALSE(usn_record_touches_root(rec(5, u"Photos2"), dirs, root));
  const DirectoryPaths above = {{5, {"/"}}};
  EXPECT_TRUE(usn_record_touches_root(rec(5, u"v"), above, touch_key("/v/Photos")));  // a folder above it
}

TEST_F(MftCatalogTest, TheCheckRunsRoundsUntilTheJournalEndStaysPut) {
  v_.change(33, u"before.jpg");  // the journal does not start empty
  ASSERT_TRUE(run("Photos"));
  const JournalMark mark = cache_.begin()->second.journal;
  const DirectoryPaths dirs = cache_.begin()->second.directory_paths;
  // Changes elsewhere keep arriving while each round reads.
  int opens = 0;
  v_.before_open = [&](FakeVolume& v) {
    if (++opens % 2 == 0 && opens <= 2 * 20) v.change(33, u"busy.jpg");
  };
  auto busy = check_usn_consistency(*access_, "/dev/fake", mark, dirs, p("Photos"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), english("fastIndex.usnNotCaughtUp"));
  opens = 0;
  v_.before_open = [&](FakeVolume& v) {
    if (++opens == 2) v.change(33, u"once.jpg");  // one round is caught up by the next
  };
  EXPECT_TRUE(check_usn_consistency(*access_, "/dev/fake", mark, dirs, p("Photos")));
  v_.before_open = nullptr;
  v_.journal.journal_id = 8;  // made again
  auto reset = check_usn_consistency(*access_, "/dev/fake", mark, dirs, p("Photos"));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().rfind("The USN journal was reset or rolled back: saved journal position", 0), 0u);
  v_.journal.journal_id = 7;
  for (std::int64_t first : {mark.position, mark.position + 64}) {  // wrapped to or past the noted position
    v_.journal.first_usn = first;
    EXPECT_EQ(check_usn_consistency(*access_, "/dev/fake", mark, dirs, p("Photos")).error(),
              english("fastIndex.usnChangedDuringScan"));
  }
}

}  // namespace
}  // namespace torvel
