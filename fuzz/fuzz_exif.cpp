// EXIF/TIFF: the container lookups (JPEG, TIFF, PNG, WebP, RAF), the IFD walk and everything that
// reads the walked values.
#include <cstddef>
#include <cstdint>
#include <span>

#include "indexer/exif/exif_reader.h"
#include "indexer/metadata/camera_info.h"
#include "indexer/metadata/capture_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel;
  const std::span<const std::uint8_t> bytes(data, size);
  for (auto exif : {read_exif_from_bytes(bytes), parse_tiff_block(bytes)}) {
    if (!exif) continue;
    FileMetadata m;
    apply_exif_fields(*exif, m);
    ContainerExif c{*exif};
    (void)container_datetime(c, 0x9003);
    if (auto g = container_gps(c)) (void)gps_from_dms(*g);
    (void)camera_info_rows_from_exif(*exif, "en");
  }
  return 0;
}
