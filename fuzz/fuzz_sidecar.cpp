// A folder's sidecar text: the parser, the written form, the file entries and the face and
// automatic-tag records. Whatever parses must be written in a form that reads back as the same
// document, and a record that decodes must decode again, unchanged, from its own written form.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "indexer/sidecar/sidecar_entries.h"
#include "indexer/sidecar/sidecar_format.h"
#include "indexer/sidecar/sidecar_records.h"

namespace {

template <class Decode, class Encode>
void round_trip(const nlohmann::json& value, Decode decode, Encode encode) {
  auto record = decode(value);
  if (!record) return;
  auto again = decode(encode(*record));
  if (!again || !(*again == *record)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = parse_sidecar_text(text);
  if (!doc) return 0;
  auto written = serialize_sidecar(*doc);
  if (!written) __builtin_trap();
  auto reread = parse_sidecar_text(*written);
  if (!reread || *reread != *doc) __builtin_trap();
  if (!doc->is_object()) return 0;
  const auto files = doc->find("files");
  if (files == doc->end() || !files->is_object()) return 0;
  for (auto it = files->begin(); it != files->end(); ++it) {
    (void)decode_sidecar_entry(it.key(), it.value());
    if (!it->is_object()) continue;
    if (const auto scan = it->find("face_scan"); scan != it->end()) {
      round_trip(*scan, decode_face_scan, face_scan_json);
    }
    if (const auto tags = it->find("auto_tags"); tags != it->end()) {
      // A score beyond a float's range reads as infinite, and the written form leaves such a tag
      // out: the others must come back unchanged.
      auto record = decode_auto_tag_snapshot(*tags);
      if (!record) continue;
      std::erase_if(record->tags, [](const ReviewTag& tag) { return !std::isfinite(tag.score); });
      auto again = decode_auto_tag_snapshot(auto_tag_snapshot_json(*record));
      if (!again || !(*again == *record)) __builtin_trap();
    }
  }
  return 0;
}
