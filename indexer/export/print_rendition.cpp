// The print rendition's request rules and its pipeline. The steps of serve_print_request keep the
// order below: the catalogue connection is closed before the print lock is taken, so the lock
// covers the image work alone, and every way out after the lock releases it before answering.
#include "indexer/export/print_rendition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <variant>

#include "indexer/edit/edit.h"
#include "indexer/edit_render/edit_render.h"
#include "indexer/export/lanczos_resize.h"
#include "indexer/export/print_jpeg.h"
#include "indexer/imaging/exif_orientation.h"
#include "library/catalog/render_source.h"
#include "library/core/mutex.h"
#include "library/db/library_paths.h"
#include "library/db/open.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// Digits only after at most one sign; nullopt on anything else or overflow of u64.
std::optional<std::uint64_t> unsigned_digits(std::string_view text) {
  // Callers strip the sign first, so a lone "+" arrives here empty and is refused instead of
  // reading as 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit against the maximum without computing it, since the product could
    // wrap. With value 1844674407370955161 the digit 5 still fits and gives exactly the maximum,
    // 18446744073709551615, while 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Text that is no number, or one above 32 bits, gives the default, but a readable number is pulled
// into range: "0" becomes 1 and a large one becomes kMaxPrintSide. "-5" gives the default, as only
// a plus sign is accepted.
std::uint32_t read_target(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  const std::optional<std::uint64_t> n = unsigned_digits(value);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return kDefaultPrintTarget;
  if (*n == 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, kMaxPrintSide));
}

// Holds no data; its poisoned mark outlives the request whose fault set it.
Mutex<std::monostate>& print_lock() {
  // The static local is built once, on the first call, even when several threads arrive together,
  // so all requests in the process share one lock.
  static Mutex<std::monostate> lock;
  return lock;
}

// The body is the bare message. The open origin header is needed here as on success: without it a
// page of another origin could not read the error text.
SchemeResponse failure(const std::string& text) {
  return SchemeResponse{422, {{"Access-Control-Allow-Origin", "*"}}, Bytes(text.begin(), text.end())};
}

SchemeResponse translated_failure(const char* key, const std::string& error = {}) {
  return failure(translate_message(current_locale(), key, {{"error", error}}));
}

// The error side is a finished response, which the caller returns as it is. The connection is
// local to this function and so ends with it.
Result<RenderSource, SchemeResponse> read_print_source(const std::filesystem::path& library_dir, std::int64_t id) {
  auto conn = open_library_db_readonly(library_paths(library_dir).library_db);
  if (!conn) return Err(failure(conn.error().text()));
  auto source = read_one_render_source(*conn, id);
  if (!source) return Err(translated_failure("printing.fetch_photo_failed", source.error()));
  return std::move(*source);
}

// Both multiplications are checked because a wrapped product could be small and let a short buffer
// pass. A buffer longer than needed is accepted.
bool holds_pixels(const Rgb8Image& image) {
  std::size_t needed = 0;
  if (__builtin_mul_overflow(std::size_t{image.width}, std::size_t{image.height}, &needed)) return false;
  if (__builtin_mul_overflow(needed, std::size_t{3}, &needed)) return false;
  return image.pixels.size() >= needed;
}

}  // namespace

// Reads the id from a path such as "/42", dropping all leading slashes and one sign. Anything
// else, such as "/42/x", an empty path or a number beyond 64 signed bits, gives -1, which "-1"
// itself also gives, so callers cannot tell the two apart.
std::int64_t parse_scheme_id(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  bool negative = false;
  if (!path.empty() && (path.front() == '+' || path.front() == '-')) {
    negative = path.front() == '-';
    path.remove_prefix(1);
  }
  const std::optional<std::uint64_t> n = unsigned_digits(path);
  if (!n) return -1;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*n > limit + 1) return -1;
    // The magnitude limit + 1 belongs to the minimum alone and has no positive counterpart in
    // int64, so it is answered directly instead of being cast and negated.
    return *n == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*n);
  }
  return *n > limit ? -1 : static_cast<std::int64_t>(*n);
}

// Pieces without "=" and unknown keys are passed over, and nothing is percent-decoded. For a
// repeated key the last one counts, even when it is unreadable: "target=800&target=x" ends with
// the default target, not 800.
PrintQuery parse_print_query(std::string_view query) {
  PrintQuery q;
  while (true) {
    const std::size_t amp = query.find('&');
    // Without a further "&", amp is npos and substr takes the whole rest, so the last piece is
    // handled before the loop ends.
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = piece.substr(eq + 1);
      if (key == "target") q.target = read_target(value);
      if (key == "preview") q.preview = value == "1";
      if (key == "l8") q.lanczos8 = value == "1";
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return q;
}

// The first value is the long edge of the finished print, the second the side to render at, twice
// as large so that the resizer has detail to reduce from. A 6000x4000 photo with target 1500 gives
// 1500 and 3000, the latter capped at kMaxPrintSide. The preview base ignores the photo's own
// sides; print_reduced_size later keeps a smaller picture as it is.
PrintSizes print_sizes(bool preview, bool high_quality_preview, std::uint32_t width, std::uint32_t height,
                       std::uint32_t target) {
  const std::uint32_t base = preview && !high_quality_preview ? kPrintPreviewSide : std::max(width, height);
  const std::uint32_t size = std::max<std::uint32_t>(std::min(base, target), 1);
  // Doubled in 64 bits, as a size above half the 32-bit range would wrap before the cap is
  // applied.
  return {size, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{size} * 2, kMaxPrintSide))};
}

// Only shrinks, with one scale for both sides: 6000x4000 at size 1500 gives 1500x1000. A very
// narrow side is held at 1, since 10000x2 at size 1000 would round to a height of 0, which the
// resizer refuses.
PixelSize print_reduced_size(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
  const std::uint32_t longest = std::max(width, height);
  if (longest <= size) return {width, height};
  const double scale = static_cast<double>(size) / static_cast<double>(longest);
  auto side = [scale](std::uint32_t n) {
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(n * scale)), 1);
  };
  return {side(width), side(height)};
}

// Maps clockwise quarter turns to EXIF orientation values. Whole turns drop out, so 450 acts as 90
// and gives 6; degrees between quarters round down, so 135 gives 6 too.
std::uint16_t rotation_orientation(std::uint16_t degrees) {
  static constexpr std::uint16_t kByQuarter[4] = {1, 6, 3, 8};
  return kByQuarter[(degrees / 90) % 4];
}

SchemeResponse serve_print_request(const PrintRequest& request, const VideoServices& video) {
  auto source = read_print_source(request.library_dir, request.id);
  if (!source) return std::move(source.error());
  if (source->kind == 1) return translated_failure("printing.video_unsupported");
  Edit edit;
  if (source->edit) {
    // A stored edit that does not parse ends the request, unlike in export_media_copies, which
    // then goes on with the unedited photo.
    auto read = edit_params_from_json(*source->edit);
    if (!read) return translated_failure("printing.load_edits_failed", read.error());
    edit = std::move(*read);
  }

  auto guard = print_lock().lock();
  if (!guard) return translated_failure("printing.state_unavailable");
  const PrintSizes sizes =
      print_sizes(request.preview, request.high_quality_preview, source->width, source->height, request.target);
  auto rendered = render_edit(source->path, edit, sizes.render_side, video);
  if (!rendered) return translated_failure("printing.prepare_failed", rendered.error().describe());
  // Turned before measuring, because a quarter turn swaps the sides: 3000x2000 becomes 2000x3000,
  // and the reduced size must follow the upright picture.
  Rgb8Image image = apply_exif_orientation(std::move(*rendered), rotation_orientation(source->rotate));
  const PixelSize reduced = print_reduced_size(image.width, image.height, sizes.size);
  // Equal sides skip the resampling, so a picture already within the size goes to the encoder
  // unfiltered.
  if (reduced.width != image.width || reduced.height != image.height) {
    auto resized = resize_convolution(image, reduced.width, reduced.height,
                                      request.lanczos8 ? lanczos8_filter() : lanczos3_filter());
    if (!resized) return failure(resized.error());
    image = std::move(*resized);
  }
  // Needed on the path without a resize as well, where resize_convolution's own buffer check has
  // not run.
  if (!holds_pixels(image)) return translated_failure("printing.invalid_pixel_data");
  auto jpeg = encode_print_jpeg(image);
  if (!jpeg) return translated_failure("printing.jpeg_failed", jpeg.error());
  // The guard goes with this frame: the lock is free again before the caller answers.
  return SchemeResponse{
      200,
      {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}},
      std::move(*jpeg)};
}

}  // namespace torvel
