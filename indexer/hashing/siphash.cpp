// SipHash-c-d after the reference description: four 64-bit lanes initialised from the key and the
// constants "somepseudorandomlygeneratedbytes", c rounds per 8-byte block, the message length in
// the top byte of the last block, then 0xff into v2 and d rounds.
#include "indexer/hashing/siphash.h"

#include <bit>
#include <cstring>

namespace torvel {

namespace {

struct Lanes {
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

[[maybe_unused]] std::uint64_t byteswap64(std::uint64_t x) {
  std::uint64_t out = 0;
  for (int k = 0; k < 8; ++k) out = (out << 8) | ((x >> (8 * k)) & 0xff);
  return out;
}

}  // namespace

SipHasher::SipHasher(int compression_rounds, int finalization_rounds, std::uint64_t k0, std::uint64_t k1)
    : c_rounds_(compression_rounds),
      d_rounds_(finalization_rounds),
      v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher::compress(std::uint64_t block) {
  Lanes lanes{v0_, v1_, v2_, v3_};
  v3_ ^= block;
  for (int i = 0; i < c_rounds_; ++i) lanes.round();
  v0_ ^= block;
}

void SipHasher::write(std::span<const std::uint8_t> bytes) {
  total_len_ += bytes.size();
  std::size_t i = 0;
  // Complete a pending partial block first.
  while (tail_len_ != 0 && i < bytes.size()) {
    tail_ |= static_cast<std::uint64_t>(bytes[i++]) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  // The whole blocks run on local lanes: stored in the object, the lanes would be reloaded after
  // every byte read (a byte may alias anything), which made this loop most of a fingerprint's cost.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  Lanes lanes{v0, v1, v2, v3};
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t block;
    std::memcpy(&block, bytes.data() + i, 8);
    if constexpr (std::endian::native == std::endian::big) block = byteswap64(block);
    v3 ^= block;
    for (int r = 0; r < c_rounds_; ++r) lanes.round();
    v0 ^= block;
  }
  v0_ = v0;
  v1_ = v1;
  v2_ = v2;
  v3_ = v3;
  for (; i < bytes.size(); ++i) {
    tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * tail_len_);
    ++tail_len_;
  }
}

void SipHasher::write_u64_le(std::uint64_t value) {
  std::uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(bytes);
}

std::uint64_t SipHasher::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  Lanes lanes{v0, v1, v2, v3};
  const std::uint64_t last = tail_ | (total_len_ << 56);
  v3 ^= last;
  for (int i = 0; i < c_rounds_; ++i) lanes.round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < d_rounds_; ++i) lanes.round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher h(1, 3, k0, k1);
  h.write(bytes);
  return h.finish();
}

std::uint64_t siphash24(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher h(2, 4, k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace torvel
