// The in-memory volume.
#include "indexer/fast_index/tests/fake_volume.h"

namespace torvel::testing {
namespace {

// Works on a copy of the journal state taken when it is opened, so a change the test scripts later
// is seen by the next handle and not by this one. Reading starts at the journal's end: without a
// seek there is nothing to read.
class FakeJournal : public JournalHandle {
 public:
  explicit FakeJournal(FakeVolume& v) : v_(v), state_(v.journal), position_(v.journal.next_usn) {}
  ntfs::UsnJournalState state() const override { return state_; }
  Status<> seek(std::uint64_t id, std::int64_t usn) override {
    if (id != state_.journal_id) {
      return Err(std::string("saved journal position's journal id does not match the volume's current journal"));
    }
    // A position equal to next_usn is accepted and means that nothing is left to read.
    if (usn > state_.next_usn) return Err(std::string("the requested USN journal entry has been deleted"));
    position_ = usn;
    return Ok();
  }
  Result<std::vector<ntfs::UsnRecord>> read_batch() override {
    std::vector<ntfs::UsnRecord> out;
    // The window is half open. Two changes scripted from position 0 get 0 and 64 and leave
    // next_usn at 128; after a seek to 64, a batch holds the second alone.
    for (const auto& r : v_.changes) {
      if (r.usn >= position_ && r.usn < state_.next_usn) out.push_back(r);
    }
    position_ = state_.next_usn;
    return out;
  }
  bool at_end() const override { return position_ >= state_.next_usn; }
  std::int64_t position() const override { return position_; }

 private:
  FakeVolume& v_;
  ntfs::UsnJournalState state_;
  std::int64_t position_;
};

class FakeMft : public MftHandle {
 public:
  explicit FakeMft(FakeVolume& v) : v_(v) {}
  std::uint64_t record_count() const override { return v_.record_count; }
  // Answers from in_use and ignores valid, so a record with in_use set and valid cleared is one
  // that read_volume_pass counts in invalid_in_use.
  bool bitmap_in_use(std::uint64_t n) const override {
    auto it = v_.records.find(n);
    return it != v_.records.end() && it->second.in_use;
  }
  Result<std::vector<std::optional<ntfs::FileRecord>>> read_records(std::uint64_t first,
                                                                    std::uint64_t count) override {
    std::vector<std::optional<ntfs::FileRecord>> out;
    // Stops at record_count, so a request for 4096 records on the default volume gets 64.
    for (std::uint64_t n = first; n < first + count && n < v_.record_count; ++n) out.push_back(make(n));
    return out;
  }
  Result<std::optional<ntfs::FileRecord>> read_record(std::uint64_t n) override { return make(n); }
  Result<std::vector<ntfs::FileName>> file_names(const ntfs::FileRecord& base) override {
    // Counted per record, so that a test can see whether a folder's names were read more than
    // once.
    ++v_.name_reads[base.number];
    return v_.records.at(base.number).names;
  }

 private:
  std::optional<ntfs::FileRecord> make(std::uint64_t n) const {
    auto it = v_.records.find(n);
    // A number the test did not add is a readable record with no flags, not a corrupt one; nullopt
    // is kept for valid == false.
    if (it == v_.records.end()) return ntfs::FileRecord{n, 0, 0, 0, {}};
    if (!it->second.valid) return std::nullopt;
    ntfs::FileRecord r{n, it->second.sequence, 0, it->second.base, {}};
    if (it->second.in_use) r.flags |= ntfs::kRecordInUse;
    if (it->second.folder) r.flags |= ntfs::kRecordIsDirectory;
    return r;
  }
  FakeVolume& v_;
};

class FakeAccess : public VolumeAccess {
 public:
  explicit FakeAccess(FakeVolume& v) : v_(v) {}
  Result<std::unique_ptr<VolumeHandle>> open_volume(const std::string&) override {
    // The count goes up before the lookup, so failed opens are numbered too. In a new enumeration,
    // open 1 is for the journal and open 2 for the MFT.
    if (auto it = v_.volume_open_errors.find(++v_.volume_opens); it != v_.volume_open_errors.end()) {
      return Err(it->second);
    }
    return std::make_unique<VolumeHandle>();
  }
  Result<std::unique_ptr<JournalHandle>> open_journal(std::unique_ptr<VolumeHandle>) override {
    ++v_.journal_opens;
    // Runs before FakeJournal copies the state, so changes made by the hook belong to the journal
    // being opened. An error the hook sets also takes effect in this same open.
    if (v_.before_open) v_.before_open(v_);
    if (v_.journal_error) return Err(*v_.journal_error);
    if (auto it = v_.journal_open_errors.find(v_.journal_opens); it != v_.journal_open_errors.end()) {
      return Err(it->second);
    }
    return std::unique_ptr<JournalHandle>(std::make_unique<FakeJournal>(v_));
  }
  Result<std::unique_ptr<MftHandle>> open_mft(std::unique_ptr<VolumeHandle>) override {
    ++v_.mft_opens;
    return std::unique_ptr<MftHandle>(std::make_unique<FakeMft>(v_));
  }
  Result<std::string> journal_covers_changes(const std::string&, const std::optional<std::string>&) override {
    // The source and the saved signature are ignored: coverage_error alone decides, and success
    // gives the same signature each time.
    if (v_.coverage_error) return Err(*v_.coverage_error);
    return std::string("ro");
  }

 private:
  FakeVolume& v_;
};

}  // namespace

std::unique_ptr<VolumeAccess> fake_access(FakeVolume& volume) { return std::make_unique<FakeAccess>(volume); }

}  // namespace torvel::testing
