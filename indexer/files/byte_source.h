// Random-access reading of untrusted bytes, in memory or from a file, for the walkers of containers
// (EXIF blocks, ISO base media boxes, Matroska elements). Every read names its range and fails when
// any part of it lies past the end, so a walker that follows an offset from a file can never read
// outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "indexer/files/bounded_read.h"
#include "library/core/result.h"

namespace torvel {

// A run of bytes of a source: `length` bytes from `offset`.
struct ByteExtent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Fills `out` from `offset`; false when the range runs past the end or the read fails.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  // The bytes of [offset, offset + length) as one vector; nothing when out of range or larger than
  // `cap`.
  std::optional<std::vector<std::uint8_t>> read_vector(std::uint64_t offset, std::uint64_t length,
                                                       std::uint64_t cap) const;
  // The bytes in memory when the whole source is held there, else an empty span.
  virtual std::span<const std::uint8_t> memory() const { return {}; }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  std::span<const std::uint8_t> memory() const override { return data_; }

 private:
  std::span<const std::uint8_t> data_;
};

// A file read through one 8 KiB block buffer; larger reads go to the file directly. Not
// thread-safe (one walker owns it).
class FileSource final : public ByteSource {
 public:
  static Result<FileSource> open(const std::filesystem::path& path);
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  FileSource(ReadOnlyFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  static constexpr std::size_t kBlock = 8192;
  ReadOnlyFile file_;
  std::uint64_t size_ = 0;
  mutable std::vector<std::uint8_t> block_;
  mutable std::uint64_t block_start_ = 0;
  mutable std::size_t block_len_ = 0;
};

// Big- and little-endian loads from a span the caller has checked.
inline std::uint16_t load_be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
inline std::uint32_t load_be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline std::uint64_t load_be64(const std::uint8_t* p) {
  return std::uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}
inline std::uint16_t load_le16(const std::uint8_t* p) { return std::uint16_t(p[1] << 8 | p[0]); }
inline std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

}  // namespace torvel
