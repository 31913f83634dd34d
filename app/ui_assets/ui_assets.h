// The page files of the interface (the built ui/dist), carried inside the program and served to
// the windows under their paths ("/index.html", "/fonts/LINESeedJP-Bold.woff2"). Each file is
// stored Brotli-compressed; the first lookup of a path decompresses it once and keeps the bytes
// for the life of the process.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace torvel {

struct UiAsset {
  std::string_view bytes;  // the file's exact bytes; valid until the process ends
  std::string_view mime;   // the Content-Type to serve it with
};

// The file at `path` (with its leading "/"), or nullopt when no embedded file has that path.
// Safe to call from any thread; the first call for a path pays its decompression.
std::optional<UiAsset> find_ui_asset(std::string_view path);

// Every embedded path, sorted.
std::vector<std::string_view> ui_asset_paths();

}  // namespace torvel
