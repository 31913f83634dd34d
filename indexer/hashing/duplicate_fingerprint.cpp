// The fingerprint read. The order of steps matters: the permit is taken before the open and held
// until the content has been read; the stamp is the open's own metadata, taken before the content is
// read, then read again on the open descriptor after it, and once more by path (which catches a
// file renamed over the name while the descriptor still points at the old one; the stamp's
// identity tells that without opening the path again); the hash is computed only after the permit
// has been released, so the disk is free for the next reader while the processor works.
#include "indexer/hashing/duplicate_fingerprint.h"

#include <fcntl.h>

#include <vector>

#include "indexer/files/bounded_read.h"
#include "indexer/hashing/siphash.h"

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

// The samples of one read. They live in a buffer of the reading thread, reused for every read it
// makes: a review reads a hundred thousand files, and a fresh, cleared buffer for each costs more
// than the read from the page cache does. Valid until the thread's next read.
struct SampledContent {
  FileStamp stamp;
  std::span<const std::uint8_t> head;
  std::span<const std::uint8_t> tail;
  std::filesystem::path final_path;  // only when asked for
};

std::span<std::uint8_t> sample_buffer() {
  thread_local std::vector<std::uint8_t> buffer(kFingerprintWholeLimit);
  return buffer;
}

// Everything that touches the file, under the permit.
Result<SampledContent, IoError> read_samples(const std::filesystem::path& path, const IoRoute& route,
                                             const std::function<void()>& after_content_read, bool name_file) {
  IoPermit permit = route.acquire_one(IoClass::Background);
  struct stat opened {};
  // The descriptor is only read with pread and fstat, where O_NONBLOCK changes nothing for a
  // regular file: it is kept rather than cleared with a further call.
  auto file = ReadOnlyFile::open(path, &opened, O_NONBLOCK);
  if (!file) return Err(file.error());
  const FileStamp first = file_stamp_from_stat(opened);

  SampledContent out;
  out.stamp = first;
  if (name_file) {
    auto final_path = descriptor_final_path(file->fd());
    if (!final_path) return Err(final_path.error());
    out.final_path = std::move(*final_path);
  }
  const std::uint64_t size = first.size;
  const std::span<std::uint8_t> buffer = sample_buffer();
  if (size <= kFingerprintWholeLimit) {
    // Read to the end; a file that shrank since the stamp gives fewer bytes here and a changed
    // stamp below, one that grew is cut at its stamped size and fails the stamp check too.
    auto n = file->read_at(0, buffer.first(static_cast<std::size_t>(size)));
    if (!n) return Err(n.error());
    out.head = buffer.first(*n);
  } else {
    const auto head = buffer.first(kFingerprintSample);
    const auto tail = buffer.subspan(kFingerprintSample, kFingerprintSample);
    if (auto r = file->read_exact_at(0, head); !r) return Err(r.error());
    if (auto r = file->read_exact_at(size - kFingerprintSample, tail); !r) return Err(r.error());
    out.head = head;
    out.tail = tail;
  }
  // The disk is free again: what follows reads only the metadata that the open brought into
  // memory, and the next reader's seek need not wait for it.
  permit.release();
  if (after_content_read) after_content_read();

  auto second = read_file_stamp(*file);
  if (!second) return Err(second.error());
  if (!(*second == first)) return Err(IoError::other(kFileChangedWhileFingerprintingText));
  auto third = stat_path_stamp(path);
  if (!third) return Err(third.error());
  if (!(*third == first)) return Err(IoError::other(kFileChangedWhileFingerprintingText));
  return out;
}

Result<NamedDuplicateFingerprint, IoError> read_fingerprint(const std::filesystem::path& path,
                                                            const IoRoute& route,
                                                            const std::function<void()>& after_content_read,
                                                            bool name_file) {
  auto content = read_samples(path, route, after_content_read, name_file);
  if (!content) return Err(content.error());
  NamedDuplicateFingerprint named;
  named.fingerprint.stamp = content->stamp;
  named.fingerprint.hash = fingerprint_hash(content->stamp.size, content->head, content->tail);
  named.final_path = std::move(content->final_path);
  return named;
}

}  // namespace

Result<DuplicateFingerprint, IoError> read_duplicate_fingerprint(const std::filesystem::path& path,
                                                                 DiskRegistry& registry,
                                                                 const std::function<void()>& after_content_read) {
  auto read = read_fingerprint(path, registry.route({path}), after_content_read, false);
  if (!read) return Err(read.error());
  return read->fingerprint;
}

Result<DuplicateFingerprint, IoError> read_duplicate_fingerprint(const std::filesystem::path& path,
                                                                 const IoRoute& route) {
  auto read = read_fingerprint(path, route, nullptr, false);
  if (!read) return Err(read.error());
  return read->fingerprint;
}

Result<DuplicateFingerprint, IoError> read_duplicate_fingerprint(const std::filesystem::path& path) {
  return read_duplicate_fingerprint(path, process_disk_registry(), nullptr);
}

Result<NamedDuplicateFingerprint, IoError> read_named_duplicate_fingerprint(const std::filesystem::path& path) {
  return read_fingerprint(path, io_route({path}), nullptr, true);
}

}  // namespace torvel
