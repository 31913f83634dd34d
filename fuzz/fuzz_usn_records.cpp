// A batch of change-journal bytes: records of versions 2 and 3 with their lengths, names and the
// zero padding of pages. Nothing may read outside the batch, and every decoded name must lie
// inside it.
#include <cstddef>
#include <cstdint>

#include "platform/ntfs/usn_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto records = torvel::ntfs::decode_usn_records(data, size, 0);
  if (!records) return 0;
  std::size_t names = 0;
  for (const auto& r : *records) names += r.name.size() * 2;
  if (names > size) __builtin_trap();
  return 0;
}
