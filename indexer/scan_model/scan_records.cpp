// The debug forms of the scan statistics, as the library worker logs them.
#include "indexer/scan_model/scan_records.h"

#include <string>

namespace torvel {

namespace {

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

std::string quoted(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

// Appends ", name: value" (without the comma for the first field).
void field(std::string& out, bool& first, const char* name, const std::string& value) {
  out += first ? " " : ", ";
  first = false;
  out += name;
  out += ": ";
  out += value;
}

}  // namespace

std::string debug_string(const StageTimes& t) {
  std::string out = "StageTimes {";
  bool first = true;
  auto f = [&](const char* name, std::uint64_t v) { field(out, first, name, std::to_string(v)); };
  f("enumerate_wall_ns", t.enumerate_wall_ns);
  f("file_metadata_task_ns", t.file_metadata_task_ns);
  f("directory_sort_wall_ns", t.directory_sort_wall_ns);
  f("reconcile_wall_ns", t.reconcile_wall_ns);
  f("open_read_task_ns", t.open_read_task_ns);
  f("photo_metadata_parse_task_ns", t.photo_metadata_parse_task_ns);
  f("video_metadata_read_parse_task_ns", t.video_metadata_read_parse_task_ns);
  f("embedded_thumb_task_ns", t.embedded_thumb_task_ns);
  f("read_compute_wall_ns", t.read_compute_wall_ns);
  f("db_batch_write_wall_ns", t.db_batch_write_wall_ns);
  f("sidecar_wall_ns", t.sidecar_wall_ns);
  f("sort_cleanup_wall_ns", t.sort_cleanup_wall_ns);
  f("metadata_bytes_read", t.metadata_bytes_read);
  f("prefetch_limit_files", t.prefetch_limit_files);
  f("prefetch_limit_bytes", t.prefetch_limit_bytes);
  out += " }";
  return out;
}

std::string debug_string(const Stats& s) {
  std::string out = "Stats {";
  bool first = true;
  auto f = [&](const char* name, std::uint64_t v) { field(out, first, name, std::to_string(v)); };
  f("folders", s.folders);
  f("files", s.files);
  f("updated", s.updated);
  f("removed", s.removed);
  f("quick_thumbs", s.quick_thumbs);
  f("sidecars", s.sidecars);
  field(out, first, "walk_ms", u128_text(s.walk_ms));
  field(out, first, "total_ms", u128_text(s.total_ms));
  field(out, first, "enumeration_source", quoted(s.enumeration_source));
  field(out, first, "fallback_reason",
        s.fallback_reason ? "Some(" + quoted(*s.fallback_reason) + ")" : std::string("None"));
  field(out, first, "stages", debug_string(s.stages));
  out += " }";
  return out;
}

}  // namespace torvel
