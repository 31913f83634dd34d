// The media formats the library knows, one record per file extension: its kind, the switches of
// the options that enable it, how its pictures are decoded and how the web view gets it. The rows
// come from media_formats.txt, the one place a format is added; the scan's media kinds, the
// enabled and disabled extension lists, the listings' extension filter, the thumbnail road, the
// decoders and media delivery all read them here, and the page reads the same file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

// TORVEL_FORMAT_SWITCHES(SWITCH), generated from the table: SWITCH(name) for every member of the
// options' formats group, in member order.
#include "library/formats/format_switches.inc"
// TORVEL_FORMAT_DECODERS(DECODER), generated from the table: DECODER(Name) for every decoder word.
#include "library/formats/format_decoders.inc"

namespace torvel {

// Stored as this number in column `kind` of table `media` (Photo 0, Video 1).
enum class MediaKind : std::uint8_t {
  Photo = 0,
  Video = 1,
  Other = 2,
};

// How a format's pictures are read: a member per decoder word of the table (see its column
// `decoder`), camera_raw as CameraRaw. The still formats' readers are their entries in
// indexer/imaging/still_format.h; Ffmpeg is the video frames through ffmpeg; None, nothing reads
// it: no thumbnail, not served.
enum class Decoder : std::uint8_t {
#define TORVEL_DECODER_MEMBER(name) name,
  TORVEL_FORMAT_DECODERS(TORVEL_DECODER_MEMBER)
#undef TORVEL_DECODER_MEMBER
};

struct MediaFormat {
  std::string_view extension;  // lower-case ASCII, without the dot
  MediaKind kind;              // Photo or Video
  std::string_view key;        // its own switch: a FormatOptions member and its JSON name
  std::string_view group;      // the group switch that must be on as well; empty when none
  Decoder decoder;
  // The MIME type the web view is handed the file with as it is (a video only once the native
  // playback check passes); empty when it is decoded for the web view first.
  std::string_view mime;
  bool listing_hides;          // the listings leave its files out while it is switched off
  std::uint8_t enabled_place;  // its place (from 1) in the list of enabled extensions
};

// Every known format in switch order, the table's order. Static; any thread.
std::span<const MediaFormat> media_formats();

// The format of a lower-case extension without the dot, compared byte for byte ("JPG" is none);
// nullptr when the extension is not known.
const MediaFormat* find_media_format(std::string_view extension);

// The format of a file name (bytes as stored on disk) by its extension, ASCII letters lower-cased:
// nullptr for a name without an extension (no dot, a hidden name such as ".jpg", "." or ".."), an
// empty one ("photo."), one that is not valid UTF-8, or one not in the table.
const MediaFormat* media_format_for_name(std::string_view file_name);

// media_format_for_name of the path's last component; nullptr when the path ends in "/".
const MediaFormat* media_format_for_path(const std::filesystem::path& path);

// The decoder of the path's format; None when the name is no known format.
Decoder decoder_for_path(const std::filesystem::path& path);

}  // namespace torvel
