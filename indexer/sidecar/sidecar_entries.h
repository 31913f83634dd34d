// Reading a folder's sidecar for the scan: the annotations of each file as plain records (lenient:
// whatever cannot be used is left out, nothing fails), and the names of the files excluded from
// the library (strict, under sidecar_lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "indexer/sidecar/sidecar_store.h"

namespace torvel {

// The most red-eye ellipses, and the most retouch spots, one edit holds. An ellipse is one eye and
// a spot one stroke of the retouch brush: a group photo of a hundred faces needs 200 ellipses and a
// thorough retouch a few dozen spots, so no real editing session comes near; yet each entry costs
// the renderer a pass over as much as the whole picture, and anyone can write a sidecar. Saving an
// edit with more is refused; an imported sidecar entry keeps the first this many of each.
inline constexpr std::size_t kMaxEditSpots = 256;

// One usable file entry of a sidecar.
struct SidecarEntry {
  std::string name;                 // the key under `files`, exactly as stored
  std::uint8_t rating = 0;          // 0..5, from `rating`, else from the legacy `star`
  bool star = false;                // rating != 0
  std::vector<std::string> tags;    // the string elements of `tags`, in stored order
  std::uint16_t rotate = 0;         // 0, 90, 180 or 270
  std::optional<std::string> edit;  // the non-empty `edit` object as compact JSON text, its
                                    // "redeye" and "retouch" lists cut to kMaxEditSpots

  friend bool operator==(const SidecarEntry&, const SidecarEntry&) = default;
};

// The entry of one member of `files`; none for a value that is not an object or that carries no
// rating, tag, rotation or edit.
std::optional<SidecarEntry> decode_sidecar_entry(const std::string& name, const nlohmann::json& value);

// The usable entries of the folder's sidecar in ascending byte order of the names. Never fails: a
// missing, unreadable or malformed sidecar gives an empty list. Takes no lock.
std::vector<SidecarEntry> read_sidecar_entries(std::string_view folder);

// The usable entries of a sidecar's text, as read_sidecar_entries gives them, for the scan's
// import, which must tell a sidecar without entries from one it cannot use. Fails, with the
// localised text, when the text is not JSON ("sidecar.corrupt_json"), its root is not an object
// ("sidecar.invalid_format") or its `files` is not an object ("sidecar.invalid_files"); a
// document without `files` has no entries.
Result<std::vector<SidecarEntry>, SidecarError> decode_sidecar_entries(std::string_view text);

// The names whose entry holds `library_excluded` true. Takes sidecar_lock for the read. Errors:
// "sidecar lock poisoned"; a read error other than a missing file; the localised
// "sidecar.corrupt_json" and "sidecar.invalid_files". A root that is not an object excludes nothing.
Result<std::set<std::string>, SidecarError> read_library_excluded(std::string_view folder);

}  // namespace torvel
