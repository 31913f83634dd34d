// The library filter the interface sends with the `grid`, `folders` and `timeline` commands. The
// command layer reads it from the invoke's JSON (absent booleans are false, absent or null
// optionals are none) and copies its fields unchanged into a ListingQuery (listing.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace torvel {

struct FilterArg {
  bool star = false;                             // only starred media
  bool video = false;                            // only videos
  bool photos_only = false;                      // only photos
  bool geo = false;                              // only media with a position
  bool has_faces = false;                        // only photos with at least one current, not ignored face
  std::optional<std::int64_t> person_id;         // only photos with a current face of this person
  std::optional<std::string> text;               // search words, each of which must match
  std::optional<std::int64_t> from;              // capture time in ms, inclusive (grid only)
  std::optional<std::int64_t> to;                // capture time in ms, exclusive (grid only)
  std::optional<std::int64_t> include_media_id;  // shown even when the duplicate rule hides it

  friend bool operator==(const FilterArg&, const FilterArg&) = default;
};

}  // namespace torvel
