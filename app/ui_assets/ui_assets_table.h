// The layout of the embedded page files, shared by the generated table (ui_assets_table.cpp in
// the build folder, written by tool/ui_embed.cpp) and the lookup in ui_assets.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvel::ui_assets_detail {

struct AssetEntry {
  const char* path;
  const char* mime;
  std::size_t offset;    // of the compressed bytes in the blob
  std::size_t size;      // compressed
  std::size_t raw_size;  // decompressed
};

// Sorted by path (byte order).
extern const AssetEntry kAssets[];
extern const std::size_t kAssetCount;

}  // namespace torvel::ui_assets_detail

// The concatenated compressed files, pulled in by ui_assets_blob.S.
extern "C" const unsigned char torvel_ui_assets_blob[];
