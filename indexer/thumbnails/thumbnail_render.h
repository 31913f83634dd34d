// Turning one file of the library into its thumbnail or display preview, by the road that suits its
// kind: camera raw through the embedded preview (LibRaw), HEIF through libheif, videos through ffmpeg
// frames (the video services), every other still from its bytes read once under the disk's read permit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "indexer/io_budget/io_permit.h"
#include "indexer/imaging/image_types.h"
#include "indexer/thumbnails/video_services.h"
#include "library/core/result.h"

namespace torvel {

// cr2, cr3, nef, arw, dng, orf, rw2, raf (lower-cased extension).
bool is_camera_raw_path(const std::filesystem::path& path);
// heic, heif, or a path whose media kind is video.
bool is_ffmpeg_frame_path(const std::filesystem::path& path);

// The "shell image" of a file: the picture fitted into size x size with its aspect kept, upright.
// Camera raw: the embedded preview (LibRaw) turned by the raw's orientation; other stills: decoded,
// oriented by EXIF and fitted; videos: an ffmpeg frame. A size of 0 or above 4096 fails with
// "shell.maxSizeInvalid"; a result wider or taller than size, or empty, with "shell.dimensionsInvalid".
Result<Rgb8Image, ImageError> shell_thumbnail(const std::filesystem::path& path, std::uint32_t size,
                                              const VideoServices& video);

// The whole file, read under the disk's permit of `io_class`, which is released on every way out.
// The size is checked against the decoders' bound (image_file_size_limit) before anything is
// allocated, so a huge file that merely starts like a picture costs a few bytes of reading. Fails
// with the system's text, "image file too large to decode: ..." or, for a file of no bytes,
// "file.empty" (translated in the process locale).
Result<std::vector<std::uint8_t>, ImageError> read_whole_file(const std::filesystem::path& path, IoClass io_class);

// `video` (every member set: see with_video_stand_ins) gives the ffmpeg frames below.
//
// The 256-px thumbnail of one media file. `background` is the class of the disk read permit (true for
// queued bulk work, false for tiles on screen); `cancel` is handed to ffmpeg work. Raw: shell image
// tried twice, orientation 1. HEIF: the smallest picture that fills 256 x 256 (the main image, or an
// embedded thumbnail that large), then the embedded thumbnail; orientation 1. Video: frame of "0:v:0" behind
// "thumbnail=10,". Other stills: the bytes' JPEG signature picks the DCT-scaled road, else
// decode_image_bytes; orientation from the same bytes. Read errors come back as they are (the permit
// released first).
Result<ThumbnailImage, ImageError> make_thumbnail(const std::filesystem::path& path, bool background,
                                                  const VideoServices& video, const CancelFlag& cancel = {});

// A display JPEG (quality 80) of a file the web view cannot show: tga and psd decoded, oriented and
// fitted to `max_long_edge` (0: no limit); heic and heif decoded as for the thumbnail at that size; anything else
// through shell_thumbnail (tried twice), so there 0 or above 4096 fails with "shell.maxSizeInvalid".
Result<std::vector<std::uint8_t>, ImageError> render_preview_jpeg(const std::filesystem::path& path,
                                                                  std::uint32_t max_long_edge,
                                                                  const VideoServices& video);

}  // namespace torvel
