// The fingerprint read. The order of steps matters: the permit is taken before the open and held
// until the file is closed; the stamp is read before the content, again on the open handle after
// it, and once more by path (which catches a file renamed over the name while the handle still
// points at the old one); the hash is computed only after the permit has been released, so the
// disk is free for the next reader while the processor works.
#include "indexer/files/duplicate_fingerprint.h"

#include <vector>

#include "indexer/files/bounded_read.h"
#include "indexer/files/siphash.h"

namespace torvel {

std::uint64_t fingerprint_hash(std::uint64_t size, std::span<const std::uint8_t> head,
                               std::span<const std::uint8_t> tail) {
  SipHasher h(1, 3, 0, 0);
  h.write_u64_le(size);
  h.write_u64_le(head.size());
  h.write(head);
  if (size > kFingerprintWholeLimit) {
    h.write_u64_le(tail.size());
    h.write(tail);
  }
  return h.finish();
}

namespace {

struct SampledContent {
  FileStamp stamp;
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
};

// Steps 1 to 6: everything that touches the file, under the permit.
Result<SampledContent, IoError> read_samples(const std::filesystem::path& path,
                                             DiskRegistry& registry,
                                             const std::function<void()>& after_content_read) {
  IoPermit permit = registry.acquire(path, IoClass::Background);
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(file.error());
  auto first = read_file_stamp(*file);
  if (!first) return Err(first.error());

  SampledContent out;
  out.stamp = *first;
  const std::uint64_t size = first->size;
  if (size <= kFingerprintWholeLimit) {
    // Read to the end; a file that shrank since the stamp gives fewer bytes here and a changed
    // stamp below, one that grew is cut at its stamped size and fails the stamp check too.
    out.head.resize(static_cast<std::size_t>(size));
    auto n = file->read_at(0, out.head);
    if (!n) return Err(n.error());
    out.head.resize(*n);
  } else {
    out.head.resize(kFingerprintSample);
    out.tail.resize(kFingerprintSample);
    if (auto r = file->read_exact_at(0, out.head); !r) return Err(r.error());
    if (auto r = file->read_exact_at(size - kFingerprintSample, out.tail); !r) return Err(r.error());
  }
  if (after_content_read) after_content_read();

  auto second = read_file_stamp(*file);
  if (!second) return Err(second.error());
  if (!(*second == *first)) return Err(IoError::other(kFileChangedWhileFingerprintingText));
  auto third = read_path_stamp(path);
  if (!third) return Err(third.error());
  if (!(*third == *first)) return Err(IoError::other(kFileChangedWhileFingerprintingText));
  return out;  // the file closes, then the permit is released
}

}  // namespace

Result<DuplicateFingerprint, IoError> read_duplicate_fingerprint(
    const std::filesystem::path& path, DiskRegistry& registry,
    const std::function<void()>& after_content_read) {
  auto content = read_samples(path, registry, after_content_read);
  if (!content) return Err(content.error());
  DuplicateFingerprint fp;
  fp.stamp = content->stamp;
  fp.hash = fingerprint_hash(content->stamp.size, content->head, content->tail);
  return fp;
}

Result<DuplicateFingerprint, IoError> read_duplicate_fingerprint(const std::filesystem::path& path) {
  return read_duplicate_fingerprint(path, process_disk_registry(), nullptr);
}

}  // namespace torvel
