// The reader on NTFS images made at test time and edited in place: the change journal crossed over
// a sparse stretch, the volume bounded by what its image holds, and damaged attributes of a record
// reported with the record's byte position.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/ntfs/ntfs_volume.h"
#include "platform/ntfs/tests/ntfs_images.h"
#include "platform/ntfs/tests/raw_image.h"
#include "platform/ntfs/usn_journal.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Builds small NTFS images with mkntfs and the fixture tool, changes their bytes where a case asks
// for it, and checks what NtfsVolume and UsnJournalReader return or report. Each test starts from
// an empty directory, named by process id so that parallel test processes stay apart. The tests
// that alter an image first keep an unharmed copy, of the file or of one record, and start each
// case from it, so that no case sees the damage of another. GoogleTest runs TearDown after a
// failed ASSERT too, so the directory is removed either way.
class NtfsImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ntfs-img-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    image_ = dir_ / "vol.img";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, image_;
};

TEST_F(NtfsImageTest, TheJournalReaderStepsOverASparseStretchAtOnce) {
  ASSERT_TRUE(testing::make_ntfs_image(image_, 64));
  // The record of a.jpg takes 72 bytes at USN 0, (60 + 2 * 5 + 7) / 8 * 8; the hole then rounds $J
  // up to 2^40 + 4,096, where b.jpg starts, so next_usn is 2^40 + 4,168.
  ASSERT_TRUE(testing::fill_ntfs_image(
      image_, "dir /Photos\njournal 3\nusn /Photos a.jpg\nusn-hole 1099511627776\nusn /Photos b.jpg\n"));
  auto volume = ntfs::NtfsVolume::open(image_);
  ASSERT_TRUE(volume) << volume.error();
  auto journal = ntfs::UsnJournalReader::open(*volume);
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_GT(journal->state().next_usn, 1ll << 40);
  // A newly opened reader stands at the journal's end, so without this seek the loop would read
  // nothing; 3 is the id given to the journal command above.
  ASSERT_TRUE(journal->seek(3, 0));
  // A TiB of nothing is crossed in a few batches, not in one batch for each of its pages.
  std::vector<std::u16string> names;
  // Page by page the hole would take 2^28 batches. The bound of 16 lets a reader that walks it
  // fail at the at_end() check instead of running on.
  for (int batch = 0; batch < 16 && !journal->at_end(); ++batch) {
    auto records = journal->read_batch();
    ASSERT_TRUE(records) << records.error();
    for (const auto& r : *records) names.push_back(r.name);
  }
  EXPECT_TRUE(journal->at_end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a.jpg", u"b.jpg"}));
}

TEST_F(NtfsImageTest, TheVolumeIsBoundedByWhatTheImageHolds) {
  ASSERT_TRUE(testing::make_ntfs_image(image_, 32));
  ASSERT_TRUE(testing::fill_ntfs_image(image_, "file /a.jpg\n"));
  const std::uint64_t image_sectors = fs::file_size(image_) / 512;
  const fs::path pristine = dir_ / "pristine.img";
  fs::copy_file(image_, pristine);
  struct Case {
    const char* what;
    std::uint64_t stated_sectors;
    std::uint64_t image_bytes;
    std::string error;  // how the error begins; empty: the volume opens
  };
  const std::string beyond = "invalid boot sector field: total sectors ";
  // Only a count above the sectors the file holds is refused. In a file of 65,536 sectors, 65,535
  // and 65,536 open and 65,537 does not; 16 MiB hold 32,768, too few for a stated 65,535.
  const Case cases[] = {
      {"as mkntfs states it", image_sectors - 1, image_sectors * 512, ""},
      {"the backup boot sector counted in", image_sectors, image_sectors * 512, ""},
      {"an image without its backup boot sector", image_sectors - 1, (image_sectors - 1) * 512, ""},
      {"one sector more than the image", image_sectors + 1, image_sectors * 512, beyond},
      {"2^48 sectors", 1ull << 48, image_sectors * 512, beyond},
      {"an image cut short", image_sectors - 1, 16ull << 20, beyond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The copy brings back the file's length as well as its bytes, since the case before may have
    // resized it.
    fs::copy_file(pristine, image_, fs::copy_options::overwrite_existing);
    testing::RawImage raw(image_);
    std::vector<std::uint8_t> sectors(8, 0);
    testing::RawImage::put(sectors, 0, c.stated_sectors, 8);
    raw.write(0x28, sectors);
    fs::resize_file(image_, c.image_bytes);
    auto volume = ntfs::NtfsVolume::open(image_);
    if (c.error.empty()) {
      ASSERT_TRUE(volume) << volume.error();
      EXPECT_GT(volume->record_count(), 24u);
    } else {
      ASSERT_FALSE(volume);
      EXPECT_EQ(volume.error().rfind(c.error, 0), 0u) << volume.error();
    }
  }
}

TEST_F(NtfsImageTest, ARecordsInvalidAttributesNameItsBytePosition) {
  ASSERT_TRUE(testing::make_ntfs_image(image_, 64));
  ASSERT_TRUE(testing::fill_ntfs_image(image_, "files / IMG_ 80 JPG\n"));
  auto volume = ntfs::NtfsVolume::open(image_);
  ASSERT_TRUE(volume) << volume.error();
  // The last of the files: a record number far from its byte position.
  std::uint64_t number = 0;
  for (std::uint64_t n = 24; n < volume->record_count(); ++n) {
    if (volume->bitmap_in_use(n)) number = n;
  }
  ASSERT_GT(number, 80u);
  // The position counts from the start of the $MFT, not of the image: with records of 1,024 bytes,
  // record 103 is at 105,472 wherever the $MFT lies.
  const std::string expected =
      "invalid MFT record at byte position " + std::to_string(number * volume->record_size());
  testing::RawImage raw(image_);
  const auto pristine = raw.load(number);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    bool names_fail, streams_fail;
  };
  using testing::RawImage;
  // The first damage hits the chain of lengths that leads on to $DATA, so both lookups must fail;
  // the other two stay within one attribute. A false flag leaves that lookup unchecked, it does
  // not demand success.
  const Case cases[] = {
      {"an attribute's length off the 8-byte grid",
       [](std::vector<std::uint8_t>& r) { r[RawImage::find(r, 0x30) + 4] += 4; }, true, true},
      {"a $FILE_NAME stated non-resident",
       [](std::vector<std::uint8_t>& r) { r[RawImage::find(r, 0x30) + 8] = 1; }, true, false},
      {"a $DATA name past the attribute's end",
       [](std::vector<std::uint8_t>& r) { r[RawImage::find(r, 0x80) + 9] = 255; }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = pristine;
    c.damage(r);
    // The fixups are written anew with the damage, so read_record still succeeds and the error has
    // to come from parsing the attributes.
    raw.store(number, r);
    auto damaged = ntfs::NtfsVolume::open(image_);
    ASSERT_TRUE(damaged) << damaged.error();
    auto record = damaged->read_record(number);
    ASSERT_TRUE(record && *record);
    if (c.names_fail) {
      auto names = damaged->file_names(**record);
      ASSERT_FALSE(names);
      EXPECT_EQ(names.error(), expected);
    }
    if (c.streams_fail) {
      auto size = damaged->stream_size(number, u"");
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error(), expected);
    }
  }
}

}  // namespace
}  // namespace torvel
