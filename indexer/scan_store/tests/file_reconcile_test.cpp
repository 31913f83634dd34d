/*
 * Checks how a folder listing is reconciled with its catalogue rows, and how a chosen file becomes
 * a metadata result. select_changed_entries takes the row of each listed file out of the map, so
 * what remains can go to collect_vanished_ids, which must therefore be called second. The
 * file_metadata_job tests write real temporary files and look at the returned dimensions, the
 * quick thumbnail and the text sent to standard error. A file that cannot be read still yields a
 * result.
 */
#include "indexer/scan_store/file_reconcile.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "indexer/metadata/tests/fixtures.h"
#include "indexer/scan_store/tests/store_fixture.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

FileEntry entry(std::uint64_t size, std::uint64_t mtime, std::optional<std::int64_t> ns) {
  FileEntry e;
  e.name = "a.jpg";
  e.size = size;
  e.mtime = mtime;
  e.mtime_ns = ns;
  return e;
}

TEST(SelectChangedEntries, DecisionTable) {
  constexpr std::int64_t kFolder = 3;
  struct Case {
    const char* what;
    std::optional<StoredMediaRow> row;
    FileEntry file;
    bool written_now, detect;
    bool kept;
    bool is_new = false, unchanged = false, recheck = false;
  };
  // Size 10, 5 whole seconds, and 5 s plus 1 ns. The touched case moves the time by 1 ns, which
  // leaves the seconds at 5, so the nanoseconds alone give the change away.
  const StoredMediaRow with_ns{1, 10, 5, 5'000'000'001, std::nullopt};
  StoredMediaRow linked = with_ns;
  linked.duplicate_of = 9;
  // With no nanoseconds in the row, size and whole seconds decide. A file that agrees on both but
  // does have nanoseconds is kept and marked unchanged, even when its key is among the first
  // pass's; one without them is dropped.
  const StoredMediaRow without_ns{1, 10, 5, std::nullopt, std::nullopt};
  // An unchanged file with a link is kept for a recheck only if detection is on and the first pass
  // did not write it; taking away either condition, or the link, drops it.
  const Case cases[] = {
      {"new file", std::nullopt, entry(10, 5, 1), false, false, true, true},
      {"size changed", with_ns, entry(11, 5, 5'000'000'001), false, true, true},
      {"touched: new ns", with_ns, entry(10, 5, 5'000'000'002), false, true, true},
      {"unchanged, written now", linked, entry(10, 5, 5'000'000'001), true, true, false},
      {"unchanged, no detection", linked, entry(10, 5, 5'000'000'001), false, false, false},
      {"unchanged, no link", with_ns, entry(10, 5, 5'000'000'001), false, true, false},
      {"unchanged, link to recheck", linked, entry(10, 5, 5'000'000'001), false, true, true, false, true, true},
      {"row without ns, written now", without_ns, entry(10, 5, std::nullopt), true, false, false},
      {"row without ns, same", without_ns, entry(10, 5, 5'000'000'001), true, false, true, false, true},
      {"row without ns, changed", without_ns, entry(12, 5, std::nullopt), false, false, true},
  };
  for (const Case& c : cases) {
    FolderRowMap rows;
    if (c.row) rows["a.jpg"] = *c.row;
    FirstPassKeys keys;
    if (c.written_now) keys.insert({kFolder, "a.jpg"});
    auto kept = select_changed_entries({c.file}, rows, keys, kFolder, c.detect);
    // The matching row is used up whether or not the file is kept; a row left behind would be
    // taken for a vanished file.
    EXPECT_TRUE(rows.empty()) << c.what;
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u) << c.what;
    if (!c.kept) continue;
    EXPECT_EQ(kept[0].is_new, c.is_new) << c.what;
    EXPECT_EQ(kept[0].file.content_unchanged, c.unchanged) << c.what;
    EXPECT_EQ(kept[0].file.recheck_duplicate, c.recheck) << c.what;
  }
}

TEST(SelectChangedEntries, RowsLeftOverAreTheVanishedFiles) {
  FolderRowMap rows{{"gone.jpg", {7, 1, 1, 1, std::nullopt}},
                    {"a.jpg", {8, 10, 5, 1, std::nullopt}},
                    {"also-gone.mp4", {9, 1, 1, 1, std::nullopt}}};
  // Called for its effect on rows: a.jpg uses up row 8, which leaves 7 and 9.
  select_changed_entries({entry(10, 5, 1)}, rows, {}, 1, false);
  auto ids = collect_vanished_ids(std::move(rows));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 9}));
}

TEST(FileMetadataJob, QuickThumbnailFromTheEmbeddedJpeg) {
  using namespace testing;
  TiffSpec desc;
  desc.ifd0 = {u16(0x0112, 6)};  // turned: the thumbnail comes out 120 x 160
  desc.thumbnail = encode_jpeg(160, 120);
  const auto photo = write_temp("quick.jpg", jpeg_with_exif(encode_jpeg(64, 48), tiff_block(desc)));
  write_temp("broken.jpg", {0x00, 0x01, 0x02});

  MetadataJob job;
  job.file.name = "quick.jpg";
  job.file.kind = MediaKind::Photo;
  auto with_thumb = file_metadata_job(4, photo.parent_path(), job, true, false);
  // 160 x 13/8 = 260 and 120 x 13/8 = 195, whereas 12/8 would give a width of only 240; the fit
  // brings 260 x 195 down to 256 x 192, and the turn swaps the sides.
  ASSERT_TRUE(with_thumb.quick_thumb);
  // The 160x120 preview decodes enlarged at 13/8 (the smallest DCT factor reaching 256), fits
  // into 256x192, and is turned like the photo.
  EXPECT_EQ(with_thumb.quick_thumb->width, 192u);
  EXPECT_EQ(with_thumb.quick_thumb->height, 256u);
  EXPECT_EQ(with_thumb.folder_id, 4);
  EXPECT_TRUE(with_thumb.is_new);
  EXPECT_EQ(with_thumb.folder_text, photo.parent_path().filename().string());

  job.file.duplicate_source = "/elsewhere/original.jpg";
  EXPECT_FALSE(file_metadata_job(4, photo.parent_path(), job, false, false).quick_thumb);

  job.file.name = "broken.jpg";
  job.file.duplicate_source.reset();
  auto broken = file_metadata_job(4, photo.parent_path(), job, false, false);
  // Bytes that are no picture still give a metadata record, with zero width and the neutral
  // orientation 1.
  ASSERT_TRUE(broken.metadata);
  EXPECT_EQ(broken.metadata->width, 0u);
  EXPECT_EQ(broken.metadata->orientation, 1);
  EXPECT_FALSE(broken.quick_thumb);

  job.file.name = "nothing-here.jpg";
  // The root path has no last component, so the text falls back to the path itself.
  EXPECT_EQ(file_metadata_job(1, "/", job, false, false).folder_text, "/");
}

// A file the user may not read keeps its catalogue row with empty fields, as any unreadable file
// does, and its path and the system's reason are named on standard error. The job runs on a thread
// of its own that gives up the capabilities letting root read any file (they are per thread).
TEST(FileMetadataJob, UnreadableFileIsCataloguedAndNamed) {
  using namespace testing;
  const auto photo = write_temp("locked.jpg", encode_jpeg(64, 48));
  ASSERT_EQ(::chmod(photo.c_str(), 0), 0);
  MetadataJob job;
  job.file.name = "locked.jpg";
  job.file.kind = MediaKind::Photo;
  for (const bool timing : {false, true}) {
    SCOPED_TRACE(timing);
    // Filled in by the thread below and read only after join, so no lock is needed.
    MetadataResult result;
    ::testing::internal::CaptureStderr();
    std::thread([&] {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      // Version 3 passes 64 capability bits as two 32-bit blocks; both capabilities cleared below
      // have numbers under 32 and so sit in data[0]. The header's pid 0 means the calling thread.
      __user_cap_data_struct data[2]{};
      if (syscall(SYS_capget, &header, data) == 0) {
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        (void)syscall(SYS_capset, &header, data);
      }
      result = file_metadata_job(4, photo.parent_path(), job, true, timing);
    }).join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.metadata);
    EXPECT_EQ(result.metadata->width, 0u);
    EXPECT_EQ(result.metadata->height, 0u);
    EXPECT_EQ(result.file.name, "locked.jpg");
    EXPECT_NE(err.find("[scan] metadata could not be read; the file is catalogued without it: " + photo.string() +
                       ": Permission denied"),
              std::string::npos)
        << err;
  }
  ::chmod(photo.c_str(), 0644);
}

// Files that hold nothing to show are still catalogued 0 x 0, and the scan's line names each with
// why: empty, or cut short inside the header its size lies in. A photo whose content is simply not
// a picture, and a whole one, give no line.
TEST(FileMetadataJob, EmptyAndCutFilesAreNamedWithTheReason) {
  using namespace testing;
  // The reasons are compared as English text.
  locale_flag = kLocaleEn;
  const Bytes tiff = tiff_block({{u16(256, 640), u16(257, 480)}, {}, {}, {}, {}});
  const Bytes jpeg = encode_jpeg(64, 48);
  const Bytes png = png_with_exif(640, 480, {});
  const Bytes far_ifd = {'I', 'I', 42, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;  // nullptr: no line
  };
  // The cut PNG keeps 8 bytes of signature, 8 of chunk length and type and 4 of width, 20 in all,
  // so its height is missing.
  const Case cases[] = {
      {"empty.jpg", {}, "empty file"},
      {"empty.png", {}, "empty file"},
      {"empty.heic", {}, "empty file"},
      {"empty.bmp", {}, "empty file"},
      {"empty.webp", {}, "empty file"},
      {"empty.tif", {}, "empty file"},
      {"empty.gif", {}, "empty file"},
      {"empty.mp4", {}, "empty file"},
      {"cut.tif", Bytes(tiff.begin(), tiff.begin() + 14), "file cut short"},
      {"cut-ifd.tif", far_ifd, "file cut short"},
      {"cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + 40), "file cut short"},
      {"cut.png", Bytes(png.begin(), png.begin() + 20), "file cut short"},
      {"noise.png", Bytes(64, 7), nullptr},
      {"whole.tif", tiff, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write_temp(c.name, c.bytes);
    MetadataJob job;
    job.file.name = c.name;
    job.file.kind = media_kind_for_path(path);
    ::testing::internal::CaptureStderr();
    const MetadataResult result = file_metadata_job(4, path.parent_path(), job, true, false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.metadata);
    // Dimensions are not compared for these cases, since whole.tif, unlike the files that get a
    // line, has a real size.
    if (c.reason == nullptr) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(result.metadata->width, 0u);
    EXPECT_EQ(result.metadata->height, 0u);
    EXPECT_EQ(err, "[scan] metadata could not be read; the file is catalogued without it: " + path.string() +
                       ": " + c.reason + "\n");
  }
  // The locale is a global, so later tests in the process would otherwise run in English.
  locale_flag = kLocaleJa;
}

}  // namespace
}  // namespace torvel
