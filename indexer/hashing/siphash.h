// SipHash with a chosen number of compression and finalisation rounds: SipHash-1-3 for the duplicate
// fingerprint (fast; the fingerprint only groups candidates that a byte comparison then confirms) and
// SipHash-2-4, the published reference form, against whose vectors the shared rounds are checked.
// Input is fed incrementally, so a message made of several parts is hashed without joining them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace torvel {

class SipHasher {
 public:
  // `k0` and `k1` are the two little-endian halves of the 128-bit key.
  SipHasher(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1);

  void write(std::span<const std::uint8_t> bytes);
  void write_u64_le(std::uint64_t value);
  // The hash of everything written so far; the hasher is left unchanged.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);
  int c_rounds_;
  int d_rounds_;
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  std::size_t tail_len_ = 0;  // 0..7
  std::uint64_t total_len_ = 0;
};

// SipHash-1-3 and SipHash-2-4 of one buffer; the key defaults to all zero.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
std::uint64_t siphash24(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace torvel
