// The scan command of the development tool.
#include "app/scan_tool.h"

#include <cstdio>
#include <string_view>

#include "app/startup.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/scan_pipeline/run_scan.h"
#include "library/catalog/root_setting.h"
#include "library/core/json_writer.h"
#include "library/options/enabled_formats.h"

namespace torvel {

namespace {

// Runs one scan from the command line and reports it on stdout as one JSON object per line:
// progress lines while it works, then a stats or an error line. scan_tool_main reads the
// arguments, prepares the library, and hands scan_root the options stored there along with a
// progress callback. Usage errors and preparation messages go to stderr, so stdout stays
// machine-readable. The exit code is 0 for success, 1 for a failed scan and 2 for bad arguments.
std::string u128_text(unsigned __int128 v) {
  // The loop below would produce no digit for 0, leaving an empty value in the JSON.
  if (v == 0) return "0";
  std::string out;
  // Digits come out lowest first, so each goes in at the front: 120 grows as "0", "20", "120".
  // std::to_string has no overload for this 128-bit type.
  for (; v != 0; v /= 10) out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
  return out;
}

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed line by line, so a program reading through a pipe sees progress as it happens and not
  // when the buffer fills.
  std::fflush(stdout);
}

}  // namespace

std::string stats_json(const Stats& s) {
  std::string out = "{";
  bool first = true;
  // The value is inserted as finished JSON, so text has to pass through json_string first; numbers
  // and null go in as they are.
  auto field = [&](const char* name, const std::string& value) {
    if (!first) out += ",";
    first = false;
    out += json_string(name) + ":" + value;
  };
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  field("folders", n(s.folders));
  field("files", n(s.files));
  field("updated", n(s.updated));
  field("removed", n(s.removed));
  field("quick_thumbs", n(s.quick_thumbs));
  field("sidecars", n(s.sidecars));
  field("walk_ms", u128_text(s.walk_ms));
  field("total_ms", u128_text(s.total_ms));
  field("enumeration_source", json_string(s.enumeration_source));
  field("fallback_reason", s.fallback_reason ? json_string(*s.fallback_reason) : "null");
  const StageTimes& t = s.stages;
  std::string stages = "{";
  bool first_stage = true;
  // The nested object needs its own first flag, or its first entry would start with a comma.
  auto stage = [&](const char* name, std::uint64_t v) {
    if (!first_stage) stages += ",";
    first_stage = false;
    stages += json_string(name) + ":" + std::to_string(v);
  };
  stage("enumerate_wall_ns", t.enumerate_wall_ns);
  stage("file_metadata_task_ns", t.file_metadata_task_ns);
  stage("directory_sort_wall_ns", t.directory_sort_wall_ns);
  stage("reconcile_wall_ns", t.reconcile_wall_ns);
  stage("open_read_task_ns", t.open_read_task_ns);
  stage("photo_metadata_parse_task_ns", t.photo_metadata_parse_task_ns);
  stage("video_metadata_read_parse_task_ns", t.video_metadata_read_parse_task_ns);
  stage("embedded_thumb_task_ns", t.embedded_thumb_task_ns);
  stage("read_compute_wall_ns", t.read_compute_wall_ns);
  stage("db_batch_write_wall_ns", t.db_batch_write_wall_ns);
  stage("sidecar_wall_ns", t.sidecar_wall_ns);
  stage("sort_cleanup_wall_ns", t.sort_cleanup_wall_ns);
  stage("metadata_bytes_read", t.metadata_bytes_read);
  stage("prefetch_limit_files", t.prefetch_limit_files);
  stage("prefetch_limit_bytes", t.prefetch_limit_bytes);
  stages += "}";
  field("stages", stages);
  return out + "}";
}

int scan_tool_main(std::optional<std::filesystem::path> lib, int argc, char** argv, int at) {
  std::optional<std::string> root;
  RootPolicy policy = RootPolicy::Always;
  for (int i = at; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option that is the last word has no value and falls through to the unknown-argument
    // error, as does a second --scan. The word after an option is taken as its value even if it
    // starts with dashes.
    if (arg == "--scan" && i + 1 < argc && !root) {
      root = argv[++i];
    } else if (arg == "--policy" && i + 1 < argc) {
      const auto parsed = root_policy_from_text(argv[++i]);
      if (!parsed || *parsed == RootPolicy::Excluded) {
        std::fprintf(stderr, "torvel-invoke: --policy takes always or once\n");
        return 2;
      }
      policy = *parsed;
    } else if (arg == "--lib" && i + 1 < argc) {
      // Replaces a library folder passed in by the caller; with several --lib options the last one
      // counts.
      lib = argv[++i];
    } else {
      std::fprintf(stderr, "torvel-invoke: unknown argument %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  if (!root) {
    std::fprintf(stderr, "torvel-invoke: --scan needs a root folder\n");
    return 2;
  }
  (void)policy;

  const StartupInputs inputs = prepare_library(
      lib ? *lib : default_library_dir(),
      [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });

  // The library worker's control: the gate's own stop flag cancels.
  ImportPauseGate gate;
  // The control holds pointers into the gate, so the gate must live until scan_root has returned.
  const ScanControl control{&gate.stop, &gate, false};
  // Sends the sizes of the added and new_media_ids lists, not their contents, which keeps each
  // progress line short.
  const ScanBatchCallback progress = [](const ScanBatchProgress& p) {
    print_line("{\"progress\":{\"done\":" + std::to_string(p.done) + ",\"total\":" +
               std::to_string(p.total) + ",\"added\":" + std::to_string(p.added.size()) +
               ",\"new_media_ids\":" + std::to_string(p.new_media_ids.size()) + "}}");
  };
  // Formats and duplicate detection come from the options of the chosen library, so another --lib
  // can change what the same root yields.
  auto stats = scan_root(inputs.paths, *root, std::nullopt, inputs.options.detect_duplicates,
                         enabled_extensions(inputs.options), control, progress);
  if (!stats) {
    print_line("{\"error\":" + json_string(stats.error().message) + "}");
    return 1;
  }
  print_line("{\"stats\":" + stats_json(*stats) + "}");
  return 0;
}

}  // namespace torvel
