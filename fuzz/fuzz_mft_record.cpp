// One MFT file record as a damaged or crafted volume may hold it: the fixups, the header, the
// attributes and their $FILE_NAME values, and the data runs. Nothing may read outside the record;
// a record that parses must list its names without failing differently on a second reading.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ntfs/ntfs_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel::ntfs;
  (void)decode_data_runs(data, size);
  if (size < 1024) return 0;
  std::vector<std::uint8_t> bytes(data, data + 1024);
  auto record = parse_file_record(bytes, 30, 30 * 1024, 512);
  if (!record) return 0;
  auto names = record_file_names(*record);
  auto again = record_file_names(*record);
  if (names.has_value() != again.has_value()) __builtin_trap();
  return 0;
}
