// The enumeration on NTFS images made at test time (thousands of files in nested folders, hard
// links, non-Latin names, deleted records, a change journal written as Windows lays it out), and on
// Debian's forensics sample, made elsewhere: the catalogue equals a walk of the same image mounted
// read-only; a change inside the root after the pass fails the check, one elsewhere does not; a
// volume without a journal, or mounted read-write by a Linux driver, is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "indexer/fast_index/mft_catalog.h"
#include "indexer/files/media_kind.h"
#include "library/i18n/i18n.h"
#include "platform/ntfs/mount_table.h"
#include "platform/ntfs/ntfs_volume.h"
#include "platform/ntfs/tests/ntfs_images.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Checks the MFT enumeration end to end on small NTFS images in a temporary folder. The fixture
// makes an empty image path for each test, and a script of text commands fills the image, later
// adding files and journal records to it. Some tests run the raw pass over the MFT, others go
// through the whole enumeration with a cache and a mount table. The expected lists come from
// counts worked out from the script, or from an ordinary walk of the same image mounted through
// ntfs-3g.
std::string english_text(const char* key) { return translate_message("en", key); }

// The list must be in plain byte order, since a binary search over an unsorted one could miss a
// path that is there.
bool has(const std::vector<std::string>& sorted, const std::string& path) {
  return std::binary_search(sorted.begin(), sorted.end(), path);
}

// The independent side of the comparison: paths come from the kernel's view of the mount, filtered
// by file name alone. Directory order is arbitrary, so the result is sorted to compare element by
// element with a catalogue.
std::vector<std::string> walk_media(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && media_kind_for_path(it->path().filename()) != MediaKind::Other) {
      out.push_back(it->path().string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The fixture's tree: 3,000 photos over nested folders, a hard link, non-Latin names, deleted files.
std::string tree_commands() {
  std::string c = "dir /Photos\ndir /Other\ndir /写真\ndir /Photos/2023\n";
  // Ten albums of 300 photos give the 3,000 that the expected counts start from.
  for (int i = 0; i < 10; ++i) {
    c += "dir /Photos/2023/album" + std::to_string(i) + "\n";
    c += "files /Photos/2023/album" + std::to_string(i) + " IMG_ 300 JPG\n";
  }
  // Three of these four are media, as notes.txt is not. With the second name of clip.mp4 linked
  // below, the volume lists 3,000 + 4 paths, of which 3,001 lie under /Photos.
  c += "file /Photos/clip.mp4\nfile /Photos/notes.txt\nfile /写真/ΣΑΣ.jpg\nfile /Other/x.png\n";
  c += "link /Photos/clip.mp4 /Other/clip-link.mp4\n";
  // Files made and then removed, so that the image also holds deletions whose names must not be
  // listed.
  c +=
      "file /Photos/gone.jpg\nrm /Photos/gone.jpg\nfile /Photos/2023/album3/gone.png\nrm /Photos/2023/album3/gone.png\n";
  return c;
}

class NtfsImageTest : public ::testing::Test {
 protected:
  // The locale is fixed to English because some expected errors are written out literally. The
  // process id in the folder name keeps test processes running side by side apart, and a leftover
  // folder under the same id is cleared first.
  void SetUp() override {
    (void)set_locale("en");
    dir_ = fs::temp_directory_path() / ("fi-img-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    image_ = dir_ / "vol.img";
  }
  void TearDown() override {
    fs::remove_all(dir_);
    (void)set_locale("ja");
  }
  // A mount table that says the image is mounted read-only at `mirror`, whose folders exist on
  // disk for the root check (the image itself is not mounted).
  MountTableSource pretend_mounted(const fs::path& mirror) {
    // Only a few folders are made and no files, so a listing that contains photos can come only
    // from the image.
    for (const char* d : {"Photos/2023/album1", "Other", "写真"}) fs::create_directories(mirror / d);
    const std::string source = image_.string();
    // Both values are captured by copy, as the returned function outlives this call and its
    // locals.
    return [mirror, source]() -> Result<std::vector<ntfs::MountEntry>> {
      return std::vector<ntfs::MountEntry>{{1, "/", "/", "ext4", "/dev/sda1", false},
                                           {9, "/", mirror.string(), "fuse", source, true}};
    };
  }
  fs::path dir_, image_;
};

TEST_F(NtfsImageTest, ThePassFindsTheFixtureTreeAndADamagedRecordFailsItsFixups) {
  ASSERT_TRUE(testing::make_ntfs_image(image_, 64));
  ASSERT_TRUE(testing::fill_ntfs_image(image_, tree_commands()));
  auto access = ntfs_volume_access();
  auto mft = access->open_mft(std::move(*access->open_volume(image_.string())));
  ASSERT_TRUE(mft) << mft.error();
  // The third argument is the requested root. It decides root_seen but does not narrow the media,
  // which is why files under /v/Other are expected below.
  auto pass = read_volume_pass(**mft, "/v", "/v/Photos");
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(pass->media.size(), 3000u + 4u);  // the link is listed under both names
  EXPECT_TRUE(has(pass->media, "/v/Other/clip-link.mp4"));
  EXPECT_TRUE(has(pass->media, "/v/写真/ΣΑΣ.jpg"));
  EXPECT_FALSE(has(pass->media, "/v/Photos/gone.jpg"));
  EXPECT_FALSE(has(pass->media, "/v/Photos/notes.txt"));
  EXPECT_TRUE(pass->root_seen);
  EXPECT_EQ(pass->invalid_in_use, 0u);

  // Break the last two bytes of the first sector of the first user record: its fixup fails.
  auto volume = ntfs::NtfsVolume::open(image_);
  ASSERT_TRUE(volume);
  // The bitmap is searched upwards for the first record in use. The search ends because the filled
  // tree has put thousands of files on the volume.
  std::uint64_t first_user = 24;
  while (!volume->bitmap_in_use(first_user)) ++first_user;
  std::ifstream in(image_, std::ios::binary);
  char boot[512];
  in.read(boot, sizeof boot);
  std::uint64_t mft_lcn = 0;
  // The start cluster of the MFT is stored little-endian in eight bytes, so they are joined from
  // the last to the first. The casts keep bytes of 0x80 and above from being sign-extended.
  for (int i = 7; i >= 0; --i) mft_lcn = (mft_lcn << 8) | static_cast<unsigned char>(boot[0x30 + i]);
  // Sectors per cluster times bytes per sector, the latter a little-endian pair: 8 * 512 gives
  // 4096.
  const std::uint64_t cluster =
      static_cast<std::uint64_t>(static_cast<unsigned char>(boot[13])) *
      (static_cast<unsigned char>(boot[11]) | (static_cast<unsigned char>(boot[12]) << 8));
  in.close();
  // Opening for both reading and writing keeps the content; opening for output alone would cut the
  // image to nothing.
  std::fstream out(image_, std::ios::binary | std::ios::in | std::ios::out);
  // Takes the MFT as contiguous from its start to this record. With start cluster 4, clusters of
  // 4096, record 64 and records of 1024 bytes, the offset is 16384 + 65536 + 510 = 82430.
  out.seekp(static_cast<std::streamoff>(mft_lcn * cluster + first_user * volume->record_size() + 510));
  out.write("\x55\x55", 2);
  out.close();
  auto reopened = ntfs::NtfsVolume::open(image_);
  ASSERT_TRUE(reopened);
  // Two layers of answer: the read itself succeeds, and the empty optional inside says that the
  // record is not valid.
  auto record = reopened->read_record(first_user);
  ASSERT_TRUE(record);
  EXPECT_FALSE(*record);
  auto again = access->open_mft(std::move(*access->open_volume(image_.string())));
  ASSERT_TRUE(again);
  auto damaged = read_volume_pass(**again, "/v", "/v");
  ASSERT_TRUE(damaged) << damaged.error();
  // The bitmap still marks the record as used, so the pass counts it and goes on instead of
  // failing as a whole.
  EXPECT_EQ(damaged->invalid_in_use, 1u);
}

TEST_F(NtfsImageTest, JournalRecordsDecideWhichRootsAChangeTouches) {
  ASSERT_TRUE(testing::make_ntfs_image(image_, 64));
  ASSERT_TRUE(testing::fill_ntfs_image(image_, tree_commands()));
  const fs::path mirror = dir_ / "mnt";
  const MountTableSource mounts = pretend_mounted(mirror);
  auto access = ntfs_volume_access();
  CatalogCache cache;
  // No journal has been made on the image yet, so the enumeration has to refuse.
  auto none = enumerate_root_from_mft((mirror / "Photos").string(), cache, *access, mounts);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "The USN journal is unavailable: USN journal is not active on this volume");

  ASSERT_TRUE(testing::fill_ntfs_image(image_, "journal 4242\nusn /Other before.jpg\n"));
  auto first = enumerate_root_from_mft((mirror / "Photos").string(), cache, *access, mounts);
  ASSERT_TRUE(first) << first.error();
  // The 3,000 album photos and clip.mp4. The text file, the deleted photos and the link's name
  // under /Other do not count.
  EXPECT_EQ(first->size(), 3001u);
  auto album = enumerate_root_from_mft((mirror / "Photos/2023/album1").string(), cache, *access, mounts);
  ASSERT_TRUE(album);
  EXPECT_EQ(album->size(), 300u);

  // A change elsewhere (written with its journal record, as Windows would) leaves the root usable.
  ASSERT_TRUE(testing::fill_ntfs_image(image_, "file /Other/new.jpg\nusn /Other new.jpg\n"));
  auto after_elsewhere = enumerate_root_from_mft((mirror / "Photos").string(), cache, *access, mounts);
  ASSERT_TRUE(after_elsewhere) << after_elsewhere.error();
  // The list is the same as before, since the new file lies outside the requested root.
  EXPECT_EQ(*after_elsewhere, *first);

  // The record's parent folder, album1, lies below the root /Photos, which is enough to count as
  // touching it.
  ASSERT_TRUE(
      testing::fill_ntfs_image(image_, "file /Photos/2023/album1/new.jpg\nusn /Photos/2023/album1 new.jpg\n"));
  auto touched = enumerate_root_from_mft((mirror / "Photos").string(), cache, *access, mounts);
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error(), english_text("fastIndex.usnTouchedRoot"));
  EXPECT_TRUE(cache.empty());
  // The failed check emptied the cache, so this call makes a new pass, whose journal position lies
  // after the record just written. It finds new.jpg as well: 3,001 + 1.
  auto rebuilt = enumerate_root_from_mft((mirror / "Photos").string(), cache, *access, mounts);
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(rebuilt->size(), 3002u);

  // The journal wrapped: its first USN passed the position noted before the pass.
  const std::int64_t noted = cache.begin()->second.journal.position;
  // The extra record moves the journal's end onward, so the raised first USN still lies within the
  // journal. It is above the noted position, which means records could have been lost unseen.
  ASSERT_TRUE(
      testing::fill_ntfs_image(image_, "usn /Other later.jpg\njournal-first " + std::to_string(noted + 8) + "\n"));
  auto wrapped = enumerate_root_from_mft((mirror / "Photos").string(), cache, *access, mounts);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error(), english_text("fastIndex.usnChangedDuringScan"));
  EXPECT_TRUE(cache.empty());
  // Fills the cache again under journal id 4242, so that the next step has an old mark to compare
  // with the new id.
  ASSERT_TRUE(enumerate_root_from_mft((mirror / "Photos").string(), cache, *access, mounts));

  ASSERT_TRUE(testing::fill_ntfs_image(image_, "journal-id 4243\n"));  // the journal made again
  auto reset = enumerate_root_from_mft((mirror / "Photos").string(), cache, *access, mounts);
  ASSERT_FALSE(reset);
  // Only the start is compared, because the reader's own text follows the colon.
  EXPECT_EQ(reset.error().rfind("The USN journal was reset or rolled back: ", 0), 0u) << reset.error();
}

TEST_F(NtfsImageTest, TheCatalogueEqualsAWalkOfTheReadOnlyMountAndAWritableMountIsRefused) {
  ASSERT_TRUE(testing::make_ntfs_image(image_, 64));
  ASSERT_TRUE(testing::fill_ntfs_image(image_, tree_commands() + "journal 9\n"));
  const fs::path at = dir_ / "mnt";
  // Unlike the journal test, this one uses the real mount table, as the image is really mounted.
  const MountTableSource mounts = [] { return ntfs::read_mount_table(); };
  auto access = ntfs_volume_access();
  {
    testing::NtfsMount mount(image_, at, true);
    if (!mount.mounted()) GTEST_SKIP() << "ntfs-3g cannot mount here (no /dev/fuse or no permission)";
    EXPECT_TRUE(fast_index_supported_for_root(at.string(), mounts));
    CatalogCache cache;
    // The empty entry yields the mount folder with a trailing slash, so that spelling of a root is
    // covered too. One cache serves all four roots.
    for (const char* root : {"", "Photos", "Photos/2023/album7", "写真"}) {
      auto listed = enumerate_root_from_mft((at / root).string(), cache, *access, mounts);
      ASSERT_TRUE(listed) << root << ": " << listed.error();
      EXPECT_EQ(*listed, walk_media(at / root)) << root;
    }
  }
  // The block above has ended the read-only mount's object before the same folder is used again.
  testing::NtfsMount writable(image_, at, false);
  // Asserted rather than skipped, since mounting has just been shown to work here.
  ASSERT_TRUE(writable.mounted());
  CatalogCache cache;
  auto refused = enumerate_root_from_mft((at / "Photos").string(), cache, *access, mounts);
  ASSERT_FALSE(refused);
  // Searched for within the text, because the mount point and any wrapping words vary.
  EXPECT_NE(refused.error().find("mounted read-write"), std::string::npos) << refused.error();
}

TEST_F(NtfsImageTest, DebiansForensicsSampleAgreesWithAWalkOfItsReadOnlyMount) {
  const fs::path sample = "/usr/share/forensics-samples/fs.ntfs.xz";
  if (!fs::exists(sample)) GTEST_SKIP() << "forensics-samples-ntfs is not installed";
  const fs::path disk = dir_ / "fs.ntfs";
  // The paths go in as $0 and $1 rather than into the command text, so the shell does not
  // interpret characters in them.
  ASSERT_EQ(testing::run_program({"/bin/sh", "-c", "xz -dc \"$0\" > \"$1\"", sample.string(), disk.string()}), 0);
  // The sample is a whole disk: its NTFS partition starts at sector 2048.
  ASSERT_EQ(testing::run_program({"/bin/dd", "if=" + disk.string(), "of=" + image_.string(), "bs=512", "skip=2048",
                                  "count=100352", "status=none"}),
            0);
  const fs::path at = dir_ / "mnt";
  testing::NtfsMount mount(image_, at, true);
  if (!mount.mounted()) GTEST_SKIP() << "ntfs-3g cannot mount here (no /dev/fuse or no permission)";
  auto access = ntfs_volume_access();
  // Reads the MFT directly instead of enumerating through the cache, so the sample needs no active
  // change journal.
  auto mft = access->open_mft(std::move(*access->open_volume(image_.string())));
  ASSERT_TRUE(mft) << mft.error();
  auto pass = read_volume_pass(**mft, at.string(), catalog_key(at.string()));
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(pass->invalid_in_use, 0u);
  const std::vector<std::string> listed(pass->media.begin(), pass->media.end());
  const auto walked = walk_media(at);
  // Without this, two empty lists would agree and the test would prove nothing.
  EXPECT_FALSE(walked.empty());
  EXPECT_EQ(listed, walked);
}

}  // namespace
}  // namespace torvel
