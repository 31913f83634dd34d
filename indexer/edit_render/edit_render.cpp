// The edit renderer (edit_render.h): a pipeline of small steps, each taking the picture and giving
// the next one. The steps follow the order of the pipeline because each is defined on the picture
// the previous one leaves: spots are placed on the oriented picture before it is straightened, the
// crop box on the straightened one, and the blurs are measured after the reduction.
//
// Stored edits are not necessarily sanitized (a sidecar from elsewhere goes into media.edit as it
// is), so every conversion of an edit's number to an index saturates and treats NaN as 0, and a
// spot whose source lies wholly outside the picture is skipped before any index is formed.
#include "indexer/edit_render/edit_render.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "indexer/edit/edit_tables.h"
#include "indexer/edit_render/edit_kernels.h"
#include "indexer/imaging/exif_orientation.h"
#include "indexer/imaging/image_decode.h"
#include "indexer/imaging/jpeg_codec.h"
#include "indexer/imaging/resize.h"
#include "indexer/thumbnails/thumbnail_render.h"

namespace torvel {
namespace {

constexpr std::uint32_t kFullSize = std::numeric_limits<std::uint32_t>::max();
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr std::array<double, 4> kWholePicture{0.0, 0.0, 1.0, 1.0};
constexpr std::array<double, 3> kDefaultGradColor{1.0, 0.7, 0.4};

// max(v, lo), a NaN giving lo.
double at_least(double v, double lo) { return v > lo ? v : lo; }

double clamp01(double v) {
  if (!(v > 0.0)) return 0.0;
  return v < 1.0 ? v : 1.0;
}

std::uint32_t rounded_u32(double v) { return saturate_u32(std::round(v)); }

std::uint8_t& at(Rgb8Image& image, std::uint32_t x, std::uint32_t y, std::size_t c) {
  return image.pixels[(std::size_t{y} * image.width + x) * 3 + c];
}

// The smallest decode that still gives `max` pixels across the narrower side of the crop.
std::uint32_t decode_target(std::uint32_t max, const std::array<double, 4>& box) {
  if (max == 0) return kFullSize;
  const double side = std::min(box[2] - box[0], box[3] - box[1]);
  return saturate_u32(std::ceil(max / at_least(side, 0.01)));
}

// The longer side a JPEG's header declares; 0 when it cannot be read (the decode then says why).
std::uint32_t jpeg_long_edge(std::span<const std::uint8_t> bytes) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return 0;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const bool read = tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                                        &height, &subsampling, &colorspace) == 0;
  tjDestroy(handle);
  return read && width > 0 && height > 0 ? static_cast<std::uint32_t>(std::max(width, height)) : 0;
}

// Decoding by content first and by extension second.
Result<Rgb8Image, ImageError> decode_for_edit(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes, std::uint32_t target,
                                              const VideoServices& video) {
  if (has_jpeg_signature(bytes)) {
    const std::uint16_t orientation = read_exif_orientation(bytes);
    // The DCT also offers factors above 1 (up to 2); a target beyond the stored size would pick one
    // and enlarge the picture, which the renderer promises never to do.
    if (target > jpeg_long_edge(bytes)) target = kFullSize;
    auto image = decode_jpeg_scaled(bytes, target);
    if (!image) return Err(std::move(image.error()));
    return apply_exif_orientation(std::move(*image), orientation);
  }
  if (decodes_by_name(path)) {
    auto image = decode_image_bytes(bytes, path);
    if (!image) return Err(std::move(image.error()));
    Rgb8Image oriented = apply_exif_orientation(std::move(*image), read_exif_orientation(bytes));
    if (target != 0 && std::max(oriented.width, oriented.height) > target) {
      return resize_to_fit(std::move(oriented), target);
    }
    return oriented;
  }
  if (auto image = decode_by_signature(bytes)) {
    return apply_exif_orientation(std::move(*image), read_exif_orientation(bytes));
  }
  // Camera raw, HEIF and whatever else the decoders cannot read: the preview road's JPEG, which
  // comes upright already.
  auto jpeg = render_preview_jpeg(path, std::min(target, kPreviewRoadMaxSize), video);
  if (!jpeg) return Err(std::move(jpeg.error()));
  return decode_jpeg_scaled(*jpeg, kFullSize);
}

// Half-open pixel range [floor(centre - reach), ceil(centre + reach)) limited to [0, size).
std::pair<std::uint32_t, std::uint32_t> span_around(double centre, double reach, std::uint32_t size) {
  return {saturate_u32(std::floor(centre - reach)), std::min(saturate_u32(std::ceil(centre + reach)), size)};
}

void apply_redeye(Rgb8Image& image, const std::array<double, 4>& spot) {
  const double w = image.width, h = image.height;
  const double px = spot[0] * w, py = spot[1] * h, ax = spot[2] * w, ay = spot[3] * h;
  const auto [y_begin, y_end] = span_around(py, ay, image.height);
  const auto [x_begin, x_end] = span_around(px, ax, image.width);
  for (std::uint32_t y = y_begin; y < y_end; ++y) {
    const double dy = (y + 0.5 - py) / ay;
    for (std::uint32_t x = x_begin; x < x_end; ++x) {
      const double dx = (x + 0.5 - px) / ax;
      if (!(dx * dx + dy * dy <= 1.0)) continue;
      const unsigned toned = (unsigned{at(image, x, y, 1)} + at(image, x, y, 2) + 1) / 2;
      std::uint8_t& red = at(image, x, y, 0);
      red = static_cast<std::uint8_t>(std::min<unsigned>(red, toned));
    }
  }
}

void apply_retouch(Rgb8Image& image, const std::array<double, 5>& spot) {
  const double w = image.width, h = image.height;
  const double cx = w * spot[0], cy = h * spot[1];
  const double radius = spot[4] * std::max(w, h);
  const std::int64_t ox = saturate_i64(std::round((spot[2] - spot[0]) * w));
  const std::int64_t oy = saturate_i64(std::round((spot[3] - spot[1]) * h));
  // Every source would lie outside the picture; this also keeps x + ox from overflowing below.
  if (ox <= -static_cast<std::int64_t>(image.width) || ox >= static_cast<std::int64_t>(image.width) ||
      oy <= -static_cast<std::int64_t>(image.height) || oy >= static_cast<std::int64_t>(image.height)) {
    return;
  }
  const auto [y_begin, y_end] = span_around(cy, radius, image.height);
  const auto [x_begin, x_end] = span_around(cx, radius, image.width);
  struct Change {
    std::uint32_t x, y;
    std::array<std::uint8_t, 3> rgb;
  };
  // A spot reads the picture as it was before the spot: its changes are written at the end.
  std::vector<Change> changes;
  for (std::uint32_t y = y_begin; y < y_end; ++y) {
    const std::int64_t sy = std::int64_t{y} + oy;
    if (sy < 0 || sy >= static_cast<std::int64_t>(image.height)) continue;
    for (std::uint32_t x = x_begin; x < x_end; ++x) {
      const std::int64_t sx = std::int64_t{x} + ox;
      if (sx < 0 || sx >= static_cast<std::int64_t>(image.width)) continue;
      const double weight = clamp01((1.0 - std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius) / 0.4);
      if (weight == 0.0) continue;
      Change change{x, y, {}};
      for (std::size_t c = 0; c < 3; ++c) {
        const double dst = at(image, x, y, c);
        const double src = at(image, static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy), c);
        change.rgb[c] = round_to_byte((1.0 - weight) * dst + weight * src);
      }
      changes.push_back(change);
    }
  }
  for (const Change& change : changes) {
    for (std::size_t c = 0; c < 3; ++c) at(image, change.x, change.y, c) = change.rgb[c];
  }
}

// Turns the picture by `degrees` (clockwise for positive) and zooms so that it covers the frame;
// returns the zoom.
double straighten(Rgb8Image& image, double degrees) {
  const double w = image.width, h = image.height;
  const double a = std::abs(degrees) * kRadiansPerDegree;
  const double zoom = std::cos(a) + std::sin(a) * std::max(w / h, h / w);
  const double theta = degrees * kRadiansPerDegree;
  image = rotate_image(image, {w * 0.5, h * 0.5, std::cos(theta), std::sin(theta), zoom});
  return zoom;
}

Rgb8Image crop(const Rgb8Image& image, const std::array<double, 4>& box) {
  const std::uint32_t w = image.width, h = image.height;
  const std::uint32_t left = std::min(rounded_u32(box[0] * w), w - 1);
  const std::uint32_t top = std::min(rounded_u32(box[1] * h), h - 1);
  const std::uint32_t right = std::clamp(rounded_u32(box[2] * w), left + 1, w);
  const std::uint32_t bottom = std::clamp(rounded_u32(box[3] * h), top + 1, h);
  Rgb8Image out{right - left, bottom - top, {}};
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  const std::size_t row_bytes = std::size_t{out.width} * 3;
  for (std::uint32_t y = top; y < bottom; ++y) {
    const auto from = image.pixels.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * w + left) * 3);
    std::copy(from, from + static_cast<std::ptrdiff_t>(row_bytes),
              out.pixels.begin() + static_cast<std::ptrdiff_t>((y - top) * row_bytes));
  }
  return out;
}

}  // namespace

Result<EditBase, ImageError> render_edit_base(const std::filesystem::path& path, const Edit& edit,
                                              std::uint32_t max, const VideoServices& video) {
  const std::array<double, 4> box = edit.crop.value_or(kWholePicture);
  const std::uint32_t target = decode_target(max, box);
  auto bytes = read_whole_file(path, IoClass::Interactive);
  if (!bytes) return Err(std::move(bytes.error()));
  auto decoded = decode_for_edit(path, *bytes, target, video);
  if (!decoded) return Err(std::move(decoded.error()));
  bytes->clear();
  bytes->shrink_to_fit();
  Rgb8Image picture = std::move(*decoded);
  if (picture.width == 0 || picture.height == 0) return Err(ImageError("decoded picture is empty"));
  const std::uint32_t longer_side = std::max(picture.width, picture.height);

  for (const auto& spot : edit.redeye) apply_redeye(picture, spot);
  for (const auto& spot : edit.retouch) apply_retouch(picture, spot);
  const double zoom = edit.straighten == 0.0 ? 1.0 : straighten(picture, edit.straighten);
  if (box != kWholePicture) picture = crop(picture, box);
  const std::uint32_t cropped_width = picture.width;
  if (max != 0 && std::max(picture.width, picture.height) > max) {
    auto fitted = resize_to_fit(std::move(picture), max);
    if (!fitted) return Err(std::move(fitted.error()));
    picture = std::move(*fitted);
  }
  const double scale = longer_side * zoom * picture.width / cropped_width;

  // Glow brightens by the blur of the picture before it is sharpened.
  std::vector<std::uint8_t> glow_blur;
  if (edit.glow > 0) glow_blur = gaussian_blur(picture, at_least(scale / 150.0, 1.0));
  if (edit.sharpen > 0) {
    const std::vector<std::uint8_t> blurred = gaussian_blur(picture, at_least(scale / 2000.0, 0.5));
    sharpen_rows(picture.pixels, blurred, static_cast<float>(2.0 * edit.sharpen));
  }
  if (edit.glow > 0) glow_rows(picture.pixels, glow_blur, static_cast<float>(edit.glow * 0.7) / 255.0f);
  return EditBase{std::move(picture), scale};
}

Result<Rgb8Image, ImageError> render_edit(const std::filesystem::path& path, const Edit& edit, std::uint32_t max,
                                          const VideoServices& video) {
  auto base = render_edit_base(path, edit, max, video);
  if (!base) return Err(std::move(base.error()));
  finish_edit(base->image, edit, base->blur_scale);
  return std::move(base->image);
}

void finish_edit(Rgb8Image& image, const Edit& edit, double blur_scale) {
  apply_tone_and_matrix(edit, image.pixels);
  if (edit.focus) apply_focus(image, *edit.focus, blur_scale);
}

void apply_focus(Rgb8Image& image, const Focus& focus, double blur_scale) {
  std::vector<std::uint8_t> effect;
  bool graduated = false;
  if (focus.kind == "bw") {
    effect.resize(image.pixels.size());
    for (std::size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
      const std::uint8_t grey = round_to_byte(image.pixels[i] * kLumaRed + image.pixels[i + 1] * kLumaGreen +
                                              image.pixels[i + 2] * kLumaBlue);
      effect[i] = effect[i + 1] = effect[i + 2] = grey;
    }
  } else if (focus.kind == "soft") {
    effect = gaussian_blur(image, at_least(blur_scale * focus.amount / 150.0, 1.0));
  } else if (focus.kind == "grad") {
    const std::array<double, 3> tint = focus.color.value_or(kDefaultGradColor);
    effect.resize(image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size(); ++i) effect[i] = round_to_byte(image.pixels[i] * tint[i % 3]);
    graduated = true;
  } else {
    return;
  }
  blend_focus(image, effect, {graduated, focus.x, focus.y, focus.size, focus.amount});
}

}  // namespace torvel
