// The one road from a photo file and its edit to pixels. Everything that shows a photo edited goes
// through render_edit: the edited grid thumbnail (256), the effect previews (128, through the two
// halves below), the print rendition and the export (0, full size).
//
// The pipeline, in order: decode at no more resolution than the output needs (JPEG with DCT
// scaling, TGA and Photoshop reduced right after decoding, other formats as they are, files no
// decoder reads through their preview JPEG), red-eye, retouch, straighten, crop, reduce to the
// asked size, glow and sharpen (render_edit_base); then the tone curves and colour matrix and the
// focus effect (render_edit). The photo file is only read. The stored rotation of the media row is
// not applied: callers that need it turn the result.
//
// Runs on the caller's thread and keeps no state; the kernels spread their rows over the oneTBB
// pool of the caller's arena. Any number of renders may run at once.
#pragma once

#include <cstdint>
#include <filesystem>

#include "indexer/edit/edit.h"
#include "indexer/imaging/image_types.h"
#include "indexer/thumbnails/video_services.h"
#include "library/core/result.h"

namespace torvel {

// The sizes the callers ask for.
inline constexpr std::uint32_t kEditedThumbnailSize = 256;
inline constexpr std::uint32_t kEffectPreviewSize = 128;
// The longest side asked of the preview road for files no decoder reads.
inline constexpr std::uint32_t kPreviewRoadMaxSize = 4096;

// The picture before tone and focus, and its blur scale: the length in output pixels that the
// longer side of the whole, uncropped picture would have, times the straighten zoom. The blurs of
// glow, sharpen and the soft focus are measured in it.
struct EditBase {
  Rgb8Image image;
  double blur_scale = 0;
};

// render_edit up to glow and sharpen. `max` is the longest side asked for (0: no limit); the
// picture is never enlarged. `video` (every member set, see with_video_stand_ins) gives HEIF
// pictures to the preview road. Fails with the failing service's own error: the file's read
// error, the JPEG decoder's, those of decode_image_bytes, render_preview_jpeg and resize_to_fit;
// a decoded picture without pixels fails with "decoded picture is empty". No partial picture.
Result<EditBase, ImageError> render_edit_base(const std::filesystem::path& path, const Edit& edit,
                                              std::uint32_t max, const VideoServices& video);

// The whole render: render_edit_base, then apply_tone_and_matrix, then the focus when there is one.
// With `max` 0 the result keeps the resolution of the cropped file (preview-road files excepted).
Result<Rgb8Image, ImageError> render_edit(const std::filesystem::path& path, const Edit& edit, std::uint32_t max,
                                          const VideoServices& video);

// The second half of render_edit on a base picture: apply_tone_and_matrix of `edit`, then its focus
// (when it has one) with `blur_scale`. Cannot fail.
void finish_edit(Rgb8Image& image, const Edit& edit, double blur_scale);

// Mixes the focus effect into `image` in place: "bw" a grey copy and "soft" a blur of sigma
// max(blur_scale * amount / 150, 1), both radial; "grad" a copy tinted by the focus colour
// (default 1, 0.7, 0.4), graduated. Any other kind changes nothing. Cannot fail.
void apply_focus(Rgb8Image& image, const Focus& focus, double blur_scale);

}  // namespace torvel
