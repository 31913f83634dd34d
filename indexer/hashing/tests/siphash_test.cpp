/*
 * Checks the hash functions against fixed vectors, then the incremental hasher against the
 * one-call form. Both vector tests use the position in the table as the message length, so entries
 * must not be reordered or dropped from the middle. The last test cuts one message at varied
 * points to exercise the bytes held back between writes.
 */
#include "indexer/hashing/siphash.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace torvel {
namespace {

// Byte i holds i; the uint8_t start value makes the counter itself a byte, so it would wrap to 0
// after 255.
std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{0});
  return v;
}

// The reference vectors of SipHash-2-4: key 00 01 .. 0f, message 00 01 .. (n-1).
TEST(SipHash, TwoFourMatchesReferenceVectors) {
  // Twenty entries, lengths 0 to 19: every possible tail of 0 to 7 bytes, and one or two full
  // 8-byte blocks before it.
  const std::uint64_t expected[] = {
      0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d, 0xcf2794e0277187b7,
      0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137, 0x93f5f5799a932462, 0x9e0082df0ba9e4b0,
      0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7, 0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee,
      0xa129ca6149be45e5, 0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
  };
  // Key bytes 00 to 07 and 08 to 0f, each half read little-endian, so the first byte is the
  // lowest.
  const std::uint64_t k0 = 0x0706050403020100, k1 = 0x0f0e0d0c0b0a0908;
  for (std::size_t n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(siphash24(counting(n), k0, k1), expected[n]) << "length " << n;
  }
}

// SipHash-1-3 with the all-zero key, message 00 01 .. (n-1), as the reference code gives them.
TEST(SipHash, OneThreeZeroKeyVectors) {
  const std::uint64_t expected[] = {
      0xd1fba762150c532c, 0x68a914128e01e473, 0x010bac45c41e3669, 0x4d4c9a4a8ef6e0ad, 0x7cc43f98813e4dbd,
      0x5abe2169dff36275, 0xe3c25f87624f1cdb, 0x2f098ab0c751325a, 0xead411e67ebe2eea, 0x75927f9d95124362,
      0xaf9f77a65ab51a1d, 0xfe64ce8b6617fcff, 0xa6baf4fb0f9fe1c2, 0xa0cf3211850f8e0d, 0x7f86049379fbfe67,
      0xf30eb725bb91c9ea, 0x8972188433a5c5b7, 0x4883c49a2c009c1d, 0xadc2c0b63044067d, 0x091f4a3329f87d19,
      0x639e355ae68c0100, 0xb17bef2cb5213239, 0xf8aeb1066236ccfe, 0x37332b1389daa4ff, 0x31185a47af932f3a,
      0xebf352e82ae23e2f, 0xed36ff242fe478b2, 0x2454d97d299299df, 0x8cd57fe8130d0ac7, 0xbe98eb2faf0a0e85,
      0xd427c34ee09470c6, 0x169739443111d49b, 0x31ef8061c910629b, 0x7fb71d24dfa4c9f6, 0x92771f49e836d389,
      0x3c393cf6f0853bc3, 0xac77921fcc642bd3,
  };
  for (std::size_t n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(siphash13(counting(n)), expected[n]) << "length " << n;
  }
}

TEST(SipHash, PiecewiseWritesEqualOneWrite) {
  const auto message = counting(37);
  // Two cut points per entry. {3, 8} completes a started block exactly, {7, 9} straddles a block
  // boundary, and {0, 0} and {36, 37} include empty writes.
  const std::size_t splits[][2] = {{0, 0}, {1, 2}, {3, 8}, {7, 9}, {8, 16}, {13, 30}, {36, 37}};
  for (const auto& s : splits) {
    SipHasher h(1, 3, 0, 0);
    h.write(std::span(message).subspan(0, s[0]));
    h.write(std::span(message).subspan(s[0], s[1] - s[0]));
    h.write(std::span(message).subspan(s[1]));
    EXPECT_EQ(h.finish(), siphash13(message)) << s[0] << "/" << s[1];
  }
  SipHasher h(1, 3, 0, 0);
  // Low byte goes in first, so this equals writing the bytes 00 to 07.
  h.write_u64_le(0x0706050403020100);
  EXPECT_EQ(h.finish(), siphash13(counting(8)));
}

}  // namespace
}  // namespace torvel
