// The real volume access over the NTFS reader.
#include "indexer/fast_index/volume_access.h"

#include "platform/ntfs/mount_table.h"

namespace torvel {
namespace {

// Puts the NTFS reader behind the volume, journal and MFT interfaces. An opened volume is a
// short-lived holder: opening a journal or an MFT moves the reader's volume out of it, so each
// handle serves once. The journal and MFT classes then own that volume and forward their calls to
// it. The mount check stands apart and reads this process's mount table.
class RealJournal : public JournalHandle {
 public:
  RealJournal(std::unique_ptr<ntfs::NtfsVolume> volume, ntfs::UsnJournalReader reader)
      : volume_(std::move(volume)), reader_(std::move(reader)) {}
  ntfs::UsnJournalState state() const override { return reader_.state(); }
  Status<> seek(std::uint64_t id, std::int64_t usn) override { return reader_.seek(id, usn); }
  Result<std::vector<ntfs::UsnRecord>> read_batch() override { return reader_.read_batch(); }
  bool at_end() const override { return reader_.at_end(); }
  std::int64_t position() const override { return reader_.position(); }

 private:
  std::unique_ptr<ntfs::NtfsVolume> volume_;  // the reader points into it
  // Declared after the volume so that it is destroyed first, while what it points into still
  // exists.
  ntfs::UsnJournalReader reader_;
};

// Owns its volume by value. The volume must arrive with its MFT bitmap already read, which
// open_mft sees to.
class RealMft : public MftHandle {
 public:
  explicit RealMft(ntfs::NtfsVolume volume) : volume_(std::move(volume)) {}
  std::uint64_t record_count() const override { return volume_.record_count(); }
  bool bitmap_in_use(std::uint64_t n) const override { return volume_.bitmap_in_use(n); }
  Result<std::vector<std::optional<ntfs::FileRecord>>> read_records(std::uint64_t first,
                                                                    std::uint64_t count) override {
    return volume_.read_records(first, count);
  }
  Result<std::optional<ntfs::FileRecord>> read_record(std::uint64_t n) override { return volume_.read_record(n); }
  Result<std::vector<ntfs::FileName>> file_names(const ntfs::FileRecord& base) override {
    return volume_.file_names(base);
  }

 private:
  ntfs::NtfsVolume volume_;
};

// The member is open so that the access class can move the volume out.
struct RealVolume : VolumeHandle {
  explicit RealVolume(ntfs::NtfsVolume v) : volume(std::move(v)) {}
  ntfs::NtfsVolume volume;
};

class RealAccess : public VolumeAccess {
 public:
  Result<std::unique_ptr<VolumeHandle>> open_volume(const std::string& source) override {
    auto volume = ntfs::NtfsVolume::open_device(source);
    if (!volume) return Err(volume.error());
    return std::unique_ptr<VolumeHandle>(std::make_unique<RealVolume>(std::move(*volume)));
  }
  Result<std::unique_ptr<JournalHandle>> open_journal(std::unique_ptr<VolumeHandle> handle) override {
    // The cast relies on the handle coming from this class's own open_volume. The volume goes to
    // its final heap address before the reader is opened on it, so the reader's pointer stays
    // valid when ownership passes on.
    auto owned = std::make_unique<ntfs::NtfsVolume>(std::move(static_cast<RealVolume&>(*handle).volume));
    auto reader = ntfs::UsnJournalReader::open(*owned);
    if (!reader) return Err(reader.error());
    return std::unique_ptr<JournalHandle>(std::make_unique<RealJournal>(std::move(owned), std::move(*reader)));
  }
  Result<std::unique_ptr<MftHandle>> open_mft(std::unique_ptr<VolumeHandle> handle) override {
    ntfs::NtfsVolume& volume = static_cast<RealVolume&>(*handle).volume;
    if (auto s = volume.read_mft_bitmap(); !s) return Err(s.error());
    return std::unique_ptr<MftHandle>(std::make_unique<RealMft>(std::move(volume)));
  }
  Result<std::string> journal_covers_changes(const std::string& source,
                                             const std::optional<std::string>& signature) override {
    auto mounts = ntfs::read_mount_table();
    if (!mounts) return Err(mounts.error());
    // Stays empty when nothing mounts the source, which still counts as success.
    std::string now;
    for (const ntfs::MountEntry& m : *mounts) {
      if (m.source != source) continue;
      // Linux's NTFS drivers write no change records: a writable mount could change the volume
      // unseen.
      if (!m.read_only)
        return Err("the volume is mounted read-write at " + m.mount_point +
                   " by a Linux driver, which keeps no change journal");
      // One piece per mount, such as "36:/mnt/usb;", in table order. Mounting again at the same
      // place under a new id therefore changes the signature.
      now += std::to_string(m.mount_id) + ":" + m.mount_point + ";";
    }
    // A missing signature skips the comparison, while an empty one is compared and fails once a
    // mount has appeared.
    if (signature && *signature != now)
      return Err(std::string("the volume's mounts changed since its catalogue was read"));
    return now;
  }
};

}  // namespace

std::unique_ptr<VolumeAccess> ntfs_volume_access() { return std::make_unique<RealAccess>(); }

}  // namespace torvel
