// Bounded random access over memory and files for the walkers of untrusted containers.
#include "indexer/files/byte_source.h"

#include <cstring>

namespace torvel {

std::optional<std::vector<std::uint8_t>> ByteSource::read_vector(std::uint64_t offset, std::uint64_t length,
                                                                 std::uint64_t cap) const {
  // Comparing length with size() - offset avoids a sum that could wrap, and the subtraction is
  // reached only once offset <= size(). With size 100, offset 90 and length 20, 20 > 10 gives
  // nothing. The cap is tested before the vector is allocated.
  if (length > cap || offset > size() || length > size() - offset) return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
  if (!read(offset, out)) return std::nullopt;
  return out;
}

bool MemorySource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (offset > data_.size() || out.size() > data_.size() - offset) return false;
  if (!out.empty()) std::memcpy(out.data(), data_.data() + offset, out.size());
  return true;
}

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
  auto file = ReadOnlyFile::open(path);
  if (!file) return Err(file.error().text());
  auto size = file->size();
  if (!size) return Err(size.error().text());
  return FileSource(std::move(*file), *size);
}

bool FileSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // size_ was taken at open, so ranges are judged against that length even if the file changes
  // later.
  if (offset > size_ || out.size() > size_ - offset) return false;
  if (out.empty()) return true;
  if (out.size() > kBlock) {
    auto done = file_.read_exact_at(offset, out);
    return done.has_value();
  }
  // A refill starts at the requested offset, not at a block boundary: with bytes 0 to 8191 held,
  // reading 16 bytes at 8190 reloads from 8190.
  if (offset < block_start_ || offset + out.size() > block_start_ + block_len_) {
    block_.resize(kBlock);
    auto got = file_.read_at(offset, block_);
    if (!got) return false;
    block_start_ = offset;
    block_len_ = *got;
    // A file that has shrunk since open can end inside the range.
    if (out.size() > block_len_) return false;
  }
  std::memcpy(out.data(), block_.data() + (offset - block_start_), out.size());
  return true;
}

}  // namespace torvel
