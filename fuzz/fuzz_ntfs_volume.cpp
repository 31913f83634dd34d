// A whole volume as a damaged or crafted device may hold it: the boot sector, $MFT with its runs
// and bitmap, file records with attribute lists, folder indexes, $Volume and the change journal.
// Everything the helper reads of a volume is read here; nothing may read outside what was
// allocated, allocate what the volume cannot hold, or run without end.
//
// The input is a sparse image, so that a volume of megabytes fits a small input: a 4-byte size in
// 512-byte sectors (at most 256 MiB), then pieces, each a 4-byte first sector, a 2-byte sector
// count and those sectors' bytes (the last piece may be cut short). Sectors no piece names are
// zeros. fuzz/ntfs_seed.py turns an image made by the tests' tools into this form.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ntfs/ntfs_volume.h"
#include "platform/ntfs/usn_journal.h"

namespace {

constexpr std::uint64_t kMaxSectors = (256ull << 20) / 512;
constexpr std::uint64_t kMaxRecords = 1024;  // records visited per input
constexpr int kMaxBatches = 64;
constexpr int kMaxFolders = 3;  // folders whose index is searched

std::uint64_t le(const std::uint8_t* p, int size) {
  std::uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The image in a memory file; -1 when the input holds no size.
int make_image(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return -1;
  const std::uint64_t sectors = le(data, 4);
  if (sectors == 0 || sectors > kMaxSectors) return -1;
  const int fd = ::memfd_create("volume", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (::ftruncate(fd, static_cast<off_t>(sectors * 512)) != 0) {
    ::close(fd);
    return -1;
  }
  std::size_t at = 4;
  while (at + 6 <= size) {
    const std::uint64_t first = le(data + at, 4);
    const std::uint64_t count = le(data + at + 4, 2);
    at += 6;
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(count * 512, size - at));
    if (first < sectors) {
      const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, (sectors - first) * 512));
      (void)!::pwrite(fd, data + at, room, static_cast<off_t>(first * 512));
    }
    at += bytes;
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel::ntfs;
  const int fd = make_image(data, size);
  if (fd < 0) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto volume = NtfsVolume::open(path);
  if (volume) {
    // As the helper's pass does: the names of every record in use until one cannot be read.
    const std::uint64_t records = std::min(volume->record_count(), kMaxRecords);
    int folders = 0;
    bool failed = false;
    for (std::uint64_t first = 0; first < records && !failed; first += 256) {
      auto chunk = volume->read_records(first, std::min<std::uint64_t>(256, records - first));
      if (!chunk) break;
      for (const auto& record : *chunk) {
        if (!record || !volume->bitmap_in_use(record->number)) continue;
        if (!volume->file_names(*record)) {
          failed = true;
          break;
        }
        if ((record->flags & kRecordIsDirectory) && folders++ < kMaxFolders) {
          (void)volume->find_in_folder(record->number, u"IMG_0001.JPG");
        }
      }
    }
    (void)volume->volume_flags();
    auto journal = UsnJournalReader::open(*volume);
    if (journal) {
      const UsnJournalState state = journal->state();
      if (journal->seek(state.journal_id, state.first_usn)) {
        for (int i = 0; i < kMaxBatches && !journal->at_end(); ++i) {
          if (!journal->read_batch()) break;
        }
      }
    }
  }
  ::close(fd);
  return 0;
}
