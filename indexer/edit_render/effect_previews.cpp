// The effect previews (effect_previews.h): the second half of render_edit, once per candidate, on
// copies of one shared base.
#include "indexer/edit_render/effect_previews.h"

#include <utility>

#include "indexer/edit/edit_save.h"
#include "indexer/edit_render/edit_render.h"
#include "indexer/imaging/jpeg_codec.h"
#include "library/catalog/media_details.h"

namespace torvel {

// Renders several variants of one photo for the price of a single decode: the base is built once,
// then each candidate finishes its own copy. The base takes its spots, straightening, crop, glow
// and sharpening from the first candidate alone, so candidates should differ only in tone, colour
// matrix and focus. Order is kept through the JPEG encoding, so result i belongs to candidate i.
Result<std::vector<Rgb8Image>, ImageError> render_effect_candidates(const std::filesystem::path& path,
                                                                    const std::vector<Edit>& candidates,
                                                                    std::uint32_t max,
                                                                    const VideoServices& video) {
  std::vector<Rgb8Image> out;
  // Needed before front() below, which is undefined on an empty vector; the file is not read
  // either.
  if (candidates.empty()) return out;
  auto base = render_edit_base(path, candidates.front(), max, video);
  if (!base) return Err(std::move(base.error()));
  out.reserve(candidates.size());
  for (const Edit& candidate : candidates) {
    // finish_edit works in place, so without the copy each candidate would be applied on top of
    // the previous one.
    Rgb8Image copy = base->image;
    finish_edit(copy, candidate, base->blur_scale);
    out.push_back(std::move(copy));
  }
  return out;
}

Result<std::vector<std::vector<std::uint8_t>>> render_effect_previews(const LibraryPaths& paths, std::int64_t id,
                                                                      const std::vector<Edit>& candidates,
                                                                      std::uint32_t max,
                                                                      const VideoServices& video) {
  auto path = media_path(paths, id);
  if (!path) return Err(path.error().text());
  if (!*path) return Err(photo_missing_text());
  // The path is looked up first, so an unknown id fails even when there are no candidates.
  auto images = render_effect_candidates(**path, candidates, max, video);
  if (!images) return Err(images.error().describe());
  std::vector<std::vector<std::uint8_t>> jpegs;
  jpegs.reserve(images->size());
  for (const Rgb8Image& image : *images) {
    auto jpeg = encode_jpeg(image, kThumbnailJpegQuality);
    if (!jpeg) return Err(jpeg.error().describe());
    jpegs.push_back(std::move(*jpeg));
  }
  return jpegs;
}

}  // namespace torvel
