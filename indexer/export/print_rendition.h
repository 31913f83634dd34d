// The print rendition: one photo as a JPEG for the print view and the slideshow, with its stored
// edit and rotation applied, its longest side at most the asked target (640 for screen previews
// unless high-quality previews are on), rendered at twice that size and reduced once with a
// Lanczos filter. Only reads: nothing is written to the catalogue or to disk.
//
// The scheme callback reads the address (parse_scheme_id, parse_print_query) and the two print
// options, then hands a PrintRequest to serve_print_request on the blocking pool, which answers
// 200 with the JPEG or 422 with the failure's text in the current locale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "indexer/imaging/image_types.h"
#include "indexer/thumbnails/video_services.h"
#include "platform/shell/shell.h"

namespace torvel {

inline constexpr std::uint32_t kDefaultPrintTarget = 2048;
inline constexpr std::uint32_t kMaxPrintSide = 8192;
inline constexpr std::uint32_t kPrintPreviewSide = 640;

// The address path with all its leading "/" removed, read as a signed 64-bit decimal number (one
// optional sign, then digits only); -1 for anything else. Pure.
std::int64_t parse_scheme_id(std::string_view path);

// The query keys the rendition reads. Keys and values are taken byte for byte, without
// percent-decoding; a key given again overrides; pieces without "=" are ignored.
struct PrintQuery {
  std::uint32_t target = kDefaultPrintTarget;  // 1..8192
  bool preview = false;                        // preview=1
  std::optional<bool> lanczos8;                // l8=1 on, any other value off, absent: the option
};
PrintQuery parse_print_query(std::string_view query);

// The longest side of the answer and the side the edit is rendered at: base is 640 for a preview
// without high-quality previews, else the stored long side; size = max(min(base, target), 1);
// render side = min(2 * size, 8192). Pure.
struct PrintSizes {
  std::uint32_t size = 1;
  std::uint32_t render_side = 2;
};
PrintSizes print_sizes(bool preview, bool high_quality_preview, std::uint32_t width, std::uint32_t height,
                       std::uint32_t target);

// The size a W x H picture is reduced to so its longest side is `size`: each side round(side *
// size / L), halves away from zero, at least 1; the picture as it is when L is at most `size`.
// Pure.
PixelSize print_reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t size);

// The EXIF orientation of a stored rotation: 1, 6, 3 or 8 for (degrees / 90) mod 4. Pure.
std::uint16_t rotation_orientation(std::uint16_t degrees);

struct PrintRequest {
  std::filesystem::path library_dir;
  std::int64_t id = -1;
  std::uint32_t target = kDefaultPrintTarget;
  bool preview = false;
  bool lanczos8 = false;
  bool high_quality_preview = false;
};

// The answer to one request (see the file comment). The catalogue is read on a connection of
// this request alone, closed before the image work, which runs one request at a time under the
// process-wide print lock. `video` reaches HEIF stills. Blocks; any thread but the main one.
SchemeResponse serve_print_request(const PrintRequest& request, const VideoServices& video);

}  // namespace torvel
