// Lookup and one-time decompression of the embedded page files. The table is sorted, so a
// lookup is a binary search; each entry has its own once-flag, so two threads asking for the
// same file decompress it once and different files never wait for each other.
#include "app/ui_assets/ui_assets.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <brotli/decode.h>

#include "app/ui_assets/ui_assets_table.h"

namespace torvel {
namespace {

using ui_assets_detail::AssetEntry;
using ui_assets_detail::kAssetCount;
using ui_assets_detail::kAssets;

struct Decoded {
  std::once_flag once;
  std::string bytes;
  bool ok = false;
};

Decoded* decoded_slots() {
  static const std::unique_ptr<Decoded[]> slots(new Decoded[kAssetCount]);
  return slots.get();
}

}  // namespace

std::optional<UiAsset> find_ui_asset(std::string_view path) {
  const AssetEntry* end = kAssets + kAssetCount;
  const AssetEntry* it = std::lower_bound(
      kAssets, end, path, [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == end || std::string_view(it->path) != path) return std::nullopt;
  Decoded& slot = decoded_slots()[it - kAssets];
  std::call_once(slot.once, [&] {
    slot.bytes.resize(it->raw_size);
    std::size_t out_size = it->raw_size;
    const auto result = BrotliDecoderDecompress(it->size, torvel_ui_assets_blob + it->offset, &out_size,
                                                reinterpret_cast<std::uint8_t*>(slot.bytes.data()));
    slot.ok = result == BROTLI_DECODER_RESULT_SUCCESS && out_size == it->raw_size;
  });
  // A file that does not decode means a broken build; it is served as absent.
  if (!slot.ok) return std::nullopt;
  return UiAsset{slot.bytes, it->mime};
}

std::vector<std::string_view> ui_asset_paths() {
  std::vector<std::string_view> paths;
  paths.reserve(kAssetCount);
  for (std::size_t i = 0; i < kAssetCount; ++i) paths.emplace_back(kAssets[i].path);
  return paths;
}

}  // namespace torvel
