// The lenient entry reader and the exclusion reader.
#include "indexer/sidecar/sidecar_entries.h"

#include <algorithm>

#include "indexer/write_locks/write_locks.h"
#include "indexer/sidecar/sidecar_format.h"

namespace torvel {
namespace {

// A non-negative JSON integer (signed or unsigned form), or none.
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& value) {
  // Has to come before the signed test, which also accepts unsigned values: a number above the
  // int64 maximum would turn negative there and be lost.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  // Fractional numbers end here too, even 3.0, as do strings and booleans.
  return std::nullopt;
}

// The edit entry with its spot lists cut to kMaxEditSpots; everything else as written.
nlohmann::json bounded_edit(nlohmann::json edit) {
  for (const char* key : {"redeye", "retouch"}) {
    const auto list = edit.find(key);
    if (list != edit.end() && list->is_array() && list->size() > kMaxEditSpots) {
      // Works on the by-value copy, so the parsed document keeps its full list. Of 300 spots,
      // those at index 256 to 299 go.
      list->erase(list->begin() + static_cast<std::ptrdiff_t>(kMaxEditSpots), list->end());
    }
  }
  return edit;
}

}  // namespace

std::optional<SidecarEntry> decode_sidecar_entry(const std::string& name, const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  SidecarEntry entry;
  entry.name = name;

  std::optional<std::uint64_t> rating;
  if (const auto it = value.find("rating"); it != value.end()) rating = non_negative_integer(*it);
  // A usable rating wins even when it is 0: rating 0 with star true gives 0, while rating -1 with
  // star true falls back to the star and gives 1.
  if (rating) {
    // Limited in 64 bits before narrowing: 260 becomes 5, whereas narrowing first would give 4.
    entry.rating = static_cast<std::uint8_t>(std::min<std::uint64_t>(*rating, 5));
  } else if (const auto star = value.find("star"); star != value.end() && star->is_boolean()) {
    entry.rating = star->get<bool>() ? 1 : 0;
  }
  entry.star = entry.rating != 0;

  if (const auto it = value.find("tags"); it != value.end() && it->is_array()) {
    for (const auto& element : *it) {
      if (element.is_string()) entry.tags.push_back(element.get<std::string>());
    }
  }

  if (const auto it = value.find("rotate"); it != value.end()) {
    // Wrapped first, then rounded down to a quarter turn: 450 gives 90, 100 gives 90 and 359 gives
    // 270.
    if (const auto n = non_negative_integer(*it))
      entry.rotate = static_cast<std::uint16_t>(((*n % 360) / 90) * 90);
  }

  if (const auto it = value.find("edit"); it != value.end() && it->is_object() && !it->empty()) {
    // If no text can be made of the edit, only the edit is left out; the other annotations still
    // count.
    if (auto text = compact_sidecar_json(bounded_edit(*it))) entry.edit = std::move(*text);
  }

  // An entry that holds nothing but `library_excluded`, or an explicit rating of 0, therefore
  // gives no record.
  if (entry.rating == 0 && entry.tags.empty() && entry.rotate == 0 && !entry.edit) return std::nullopt;
  return entry;
}

std::vector<SidecarEntry> read_sidecar_entries(std::string_view folder) {
  auto bytes = read_sidecar_bytes(sidecar_path(folder));
  if (!bytes || !*bytes) return {};
  return decode_sidecar_entries(**bytes).value_or(std::vector<SidecarEntry>());
}

Result<std::vector<SidecarEntry>, SidecarError> decode_sidecar_entries(std::string_view text) {
  std::vector<SidecarEntry> entries;
  auto doc = parse_sidecar_text(text);
  if (!doc) return Err(sidecar_message_error("sidecar.corrupt_json", doc.error()));
  // JSON that is no sidecar document says nothing of the folder's files; taken as no entries, it
  // would clear the folder's annotations.
  if (!doc->is_object()) return Err(sidecar_message_error("sidecar.invalid_format"));
  const auto files = doc->find("files");
  if (files == doc->end()) return entries;
  if (!files->is_object()) return Err(sidecar_message_error("sidecar.invalid_files"));
  // nlohmann::json keeps object members sorted by key, which gives the ascending name order
  // without a sort.
  for (auto it = files->begin(); it != files->end(); ++it) {
    if (auto entry = decode_sidecar_entry(it.key(), it.value())) entries.push_back(std::move(*entry));
  }
  return entries;
}

Result<std::set<std::string>, SidecarError> read_library_excluded(std::string_view folder) {
  // Held until the function returns, so the read cannot overlap a sidecar write made under the
  // same lock.
  auto guard = sidecar_lock().lock();
  if (!guard) return Err(SidecarError{kSidecarLockPoisonedText, {}});
  std::set<std::string> names;
  auto bytes = read_sidecar_bytes(sidecar_path(folder));
  // Reported rather than taken as an empty set, which would make excluded files look included.
  if (!bytes) return Err(sidecar_io_error(bytes.error()));
  if (!*bytes) return names;
  auto doc = parse_sidecar_text(**bytes);
  if (!doc) return Err(sidecar_message_error("sidecar.corrupt_json", doc.error()));
  // More lenient than decode_sidecar_entries, which refuses such a root.
  if (!doc->is_object()) return names;
  const auto files = doc->find("files");
  if (files == doc->end()) return names;
  if (!files->is_object()) return Err(sidecar_message_error("sidecar.invalid_files"));
  for (auto it = files->begin(); it != files->end(); ++it) {
    if (!it->is_object()) continue;
    const auto flag = it->find("library_excluded");
    // The type test guards get, which throws on a value that is not a boolean; 1 or "true"
    // excludes nothing.
    if (flag != it->end() && flag->is_boolean() && flag->get<bool>()) names.insert(it.key());
  }
  return names;
}

}  // namespace torvel
