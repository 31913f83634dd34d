// Lookups about single media items: the information panel's record (`media_info`), the captions
// of a batch of thumbnails (`thumbnail_labels`), the file path of a media id (the `media` URL
// scheme, shooting information, effect previews) and the stored places of managed media and folders
// (opening them in the desktop's programs). They only read library.db; all but media_path
// run on a connection the caller passes in. A missing id is never an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/auto_tags/concept.h"
#include "library/core/result.h"
#include "library/db/connection.h"
#include "library/db/db_error.h"
#include "library/db/library_paths.h"
#include "library/i18n/i18n.h"

namespace torvel {

struct MediaInfoRow {
  std::string filename;
  std::string folder;  // the folder's display name
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::int64_t> taken_at;
  std::optional<std::string> camera;
  std::int64_t size = 0;
  std::optional<std::string> edit;
  std::optional<std::int64_t> duration_ms;
  std::vector<std::string> tags;  // by name in binary order

  friend bool operator==(const MediaInfoRow&, const MediaInfoRow&) = default;
};

struct ThumbnailLabel {
  std::int64_t id = 0;
  std::string filename;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::string> tags;  // empty unless tags were asked for

  friend bool operator==(const ThumbnailLabel&, const ThumbnailLabel&) = default;
};

// The most ids one thumbnail-caption request may name.
inline constexpr std::size_t kThumbnailLabelsMax = 512;
// The message key of the limit error; its parameter "max" is kThumbnailLabelsMax.
inline constexpr const char* kThumbnailLabelsLimitKey = "app.thumbnail_labels_limit_exceeded";

// More than kThumbnailLabelsMax ids were given.
struct ThumbnailLabelsLimitExceeded {
  std::size_t max = kThumbnailLabelsMax;

  // The message of the error: its key and parameters, and the text in `locale`.
  MessageParams message_params() const { return {{"max", std::to_string(max)}}; }
  std::string text(std::string_view locale) const {
    return translate_message(locale, kThumbnailLabelsLimitKey, message_params());
  }
};
using MediaDimensionsError = std::variant<ThumbnailLabelsLimitExceeded, DbError>;

// The record of media `id`, with its tags by name in binary order (no merging: "A", "a", "b").
// nullopt when the media does not exist or its folder is not managed.
Result<std::optional<MediaInfoRow>, DbError> query_media_info(Connection& conn, std::int64_t id);

// The captions of `ids` in the given order, each id once; unknown ids and media of unmanaged
// folders are left out. With `include_tags`, each caption carries the media's tags in binary
// order and then the labels of its accepted automatic tags (English when `locale` is exactly
// "en", else Japanese), leaving out every name whose trimmed, fully lower-cased form came before
// for that media. More than 512 ids fail with ThumbnailLabelsLimitExceeded before any query.
Result<std::vector<ThumbnailLabel>, MediaDimensionsError> query_media_dimensions(
    Connection& conn, std::span<const std::int64_t> ids, bool include_tags, std::string_view locale,
    std::span<const Concept> concepts);

// The full file path of media `id`, whatever its folder's managed flag: the folder path and the
// file name joined with one "/" (none added when the folder path ends with one). Opens its own
// read-only connection to paths.library_db and closes it before returning. nullopt when the id has
// no row; the error carries the database's message.
Result<std::optional<std::filesystem::path>, DbError> media_path(const LibraryPaths& paths, std::int64_t id);

// Where a photo or video `id` of a managed folder is: its folder's path and its file name, as
// stored (not joined, not checked). nullopt when there is no such row.
struct MediaLocation {
  std::string folder;
  std::string filename;
};
Result<std::optional<MediaLocation>, DbError> query_managed_media_location(Connection& conn, std::int64_t id);

// The stored path of the managed folder `id`; nullopt when there is no such folder.
Result<std::optional<std::string>, DbError> query_managed_folder_path(Connection& conn, std::int64_t id);

// What thumbs.db's sprite row of a video says about the time its frames span.
struct SpriteSample {
  bool has_row = false;
  std::optional<std::int64_t> sample_duration_ms;  // none: the row's value is NULL
};
// Reads "SELECT sample_duration_ms FROM sprite WHERE media_id = ?1" (first row only) on a thumbs.db
// connection; errors are the database's.
Result<SpriteSample, DbError> read_sprite_sample_duration(Connection& thumbs, std::int64_t id);

// The span the media panel shows for a hover sprite: the sprite's own value, else (row with NULL)
// the duration as it is, else (no row, or thumbs.db unreadable: `sprite` none) the duration when
// it lies in (0, 8000), else 8000.
std::optional<std::int64_t> sprite_sample_span(const std::optional<SpriteSample>& sprite,
                                               std::optional<std::int64_t> duration_ms);

}  // namespace torvel
