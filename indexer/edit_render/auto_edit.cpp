// The automatic correction (auto_edit.h). The gains of an incoming edit are not necessarily in
// range (the viewer sends what it holds), so the histogram's products saturate instead of
// converting out-of-range values.
#include "indexer/edit_render/auto_edit.h"

#include <algorithm>
#include <cmath>

#include "indexer/edit/edit_normalize.h"
#include "indexer/edit/edit_tables.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/db/open.h"
#include "library/db/thumb_blobs.h"

namespace torvel {
namespace {

double luma(double r, double g, double b) { return (kLumaRed * r + kLumaGreen * g) + kLumaBlue * b; }

double thousandths(double v) { return std::round(v * 1000.0) / 1000.0; }

// The integer part of v, limited to 0..255 (NaN gives 0).
double truncated_channel(double v) {
  // The negated test also catches NaN, for which every ordered comparison is false.
  if (!(v > 0.0)) return 0.0;
  return v < 255.0 ? std::trunc(v) : 255.0;
}

}  // namespace

std::optional<std::array<double, 3>> auto_color_gains(std::span<const std::uint8_t> rgb) {
  std::uint64_t sum[3] = {0, 0, 0};
  std::uint64_t m = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const double y = luma(rgb[i], rgb[i + 1], rgb[i + 2]) / 255.0;
    if (y < 0.08 || y > 0.92) continue;
    for (std::size_t c = 0; c < 3; ++c) sum[c] += rgb[i + c];
    ++m;
  }
  if (m < 16) return std::nullopt;
  double mean[3];
  // The floor of 1 keeps the division by the mean below finite when a channel is zero in all the
  // counted pixels.
  for (std::size_t c = 0; c < 3; ++c)
    mean[c] = std::max(static_cast<double>(sum[c]) / static_cast<double>(m), 1.0);
  const double grey = luma(mean[0], mean[1], mean[2]);
  std::array<double, 3> gains{};
  for (std::size_t c = 0; c < 3; ++c) {
    // A channel mean of 100 against a grey of 150 gives 1.5, limited to 1.4, and so a gain of
    // 1.24; the lower limit 0.7 gives 0.82.
    const double q = std::clamp(grey / mean[c], 0.7, 1.4);
    gains[c] = thousandths((q - 1.0) * 0.6 + 1.0);
  }
  return gains;
}

std::optional<std::array<double, 2>> auto_contrast_levels(std::span<const std::uint8_t> rgb,
                                                          const std::optional<std::array<double, 3>>& gains) {
  if (rgb.size() < 48) return std::nullopt;
  const std::array<double, 3> g = gains.value_or(std::array<double, 3>{1.0, 1.0, 1.0});
  std::array<std::uint64_t, 256> histogram{};
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
    const double y = luma(truncated_channel(rgb[i] * g[0]), truncated_channel(rgb[i + 1] * g[1]),
                          truncated_channel(rgb[i + 2] * g[2]));
    // Scaling down and up by 255 cancels apart from floating-point rounding, so the bucket is the
    // luma rounded to a whole level. The clamp on the next line keeps the index inside the
    // histogram.
    const double bucket = std::round(y / 255.0 * 255.0);
    ++histogram[static_cast<std::size_t>(std::clamp(bucket, 0.0, 255.0))];
  }
  // Integer division: 10000 pixels give k = 50, so the 51st darkest pixel sets the black point.
  // Under 200 pixels k is 0 and the first occupied bucket from each end counts.
  const std::uint64_t k = rgb.size() / 3 / 200;
  // Fewer than n pixels are ever at or below k, so both points exist; the defaults only name the
  // ends the text gives for none.
  std::size_t black = 0;
  std::uint64_t below = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    below += histogram[i];
    if (below > k) {
      black = i;
      break;
    }
  }
  std::size_t white = 255;
  std::uint64_t above = 0;
  // The test decrements j before the body runs, so the unsigned index visits 255 down to 0 without
  // wrapping inside the loop.
  for (std::size_t j = 256; j-- > 0;) {
    above += histogram[j];
    if (above > k) {
      white = j;
      break;
    }
  }
  // Bucket 20 gives 0.078, while bucket 100 would give 0.392 and is held at 0.25. The two limits
  // keep the levels at least 0.5 apart even when a single-tone picture puts both points in one
  // bucket.
  return std::array<double, 2>{thousandths(std::min(black / 255.0, 0.25)),
                               thousandths(std::max(white / 255.0, 0.75))};
}

Result<Edit> auto_edit_from_thumbnail(const LibraryPaths& paths, std::int64_t id, bool contrast, bool color,
                                      const Edit& edit) {
  std::vector<std::uint8_t> jpeg;
  {
    auto thumbs = open_thumbs_db_readonly(paths.thumbs_db);
    if (!thumbs) return Err(thumbs.error().text());
    auto blob = load_thumb_blob(*thumbs, id);
    if (!blob) return Err(blob.error().text());
    // The outer test above is a failed read; this inner one is a read that succeeded but found no
    // thumbnail.
    if (!*blob) return Err(std::string(kNoThumbnailText));
    jpeg = std::move(**blob);
  }
  auto image = decode_jpeg_scaled(jpeg, 0xFFFFFFFFu);
  if (!image) return Err(image.error().describe());
  Edit out = copy_edit(edit);
  // Colour must come first, because the contrast estimate measures the pixels through out.color:
  // the new gains, the edit's own when color is false, or unit gains when there are none.
  if (color) out.color = auto_color_gains(image->pixels);
  if (contrast) out.contrast = auto_contrast_levels(image->pixels, out.color);
  return sanitize_edit(std::move(out));
}

}  // namespace torvel
