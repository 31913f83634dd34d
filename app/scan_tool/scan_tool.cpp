// The scan command of the development tool.
#include "app/scan_tool/scan_tool.h"

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "app/library_worker/scan_services.h"
#include "app/startup/startup.h"
#include "indexer/roots/once_scan_journal.h"
#include "indexer/scan_store/scan_control.h"
#include "indexer/scan_pipeline/run_scan.h"
#include "library/catalog/root_setting.h"
#include "library/core/json_writer.h"
#include "library/options/enabled_formats.h"

namespace torvel {

namespace {

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// After a once root's scan succeeds, as the library worker does: its request leaves the one-time
// scan journal, so that the application's next start does not scan the root again.
Status<std::string> finish_once_scan(const std::filesystem::path& library_dir, const std::string& root) {
  OnceScanJournal journal;
  journal.path = once_scan_journal_path(library_dir);
  auto keys = read_once_scan_journal(journal.path);
  if (!keys) return Err(std::move(keys.error()));
  {
    auto pending = journal.pending.lock();
    if (!pending) return Err(std::string(kJournalLockPoisonedText));
    **pending = std::move(*keys);
  }
  return update_once_scan_journal(journal, root, false);
}

}  // namespace

std::string stats_json(const Stats& s) {
  JsonWriter w;
  w.begin_object();
  for_each_field(s, [&](const char* name, const auto& v) {
    using V = std::decay_t<decltype(v)>;
    w.key(name);
    if constexpr (std::is_same_v<V, unsigned __int128>) {
      w.raw(decimal_text(v));
    } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
      w.value(v);
    } else if constexpr (std::is_same_v<V, StageTimes>) {
      w.begin_object();
      for_each_field(v, [&](const char* stage, std::uint64_t ns) { w.key(stage).value(ns); });
      w.end_object();
    } else {
      w.value(v);
    }
  });
  w.end_object();
  return w.take();
}

int scan_tool_main(std::optional<std::filesystem::path> lib, int argc, char** argv, int at) {
  std::optional<std::string> root;
  RootPolicy policy = RootPolicy::Always;
  for (int i = at; i < argc; ++i) {
    const std::string_view arg = argv[i];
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
  const StartupInputs inputs = prepare_library(lib ? *lib : default_library_dir(), [](const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
  });

  // The library worker's control: the gate's own stop flag cancels.
  ImportPauseGate gate;
  const ScanControl control{&gate.stop, &gate, false};
  const ScanBatchCallback progress = [](const ScanBatchProgress& p) {
    JsonWriter w;
    w.begin_object().key("progress").begin_object();
    w.key("done").value(p.done).key("total").value(p.total);
    w.key("added").value(static_cast<std::uint64_t>(p.added.size()));
    w.key("new_media_ids").value(static_cast<std::uint64_t>(p.new_media_ids.size()));
    w.end_object().end_object();
    print_line(w.take());
  };
  // The sidecars' face records and automatic tags are taken over as the application's scans take
  // them over.
  const ScanServices services = make_scan_services();
  auto stats = scan_root(inputs.paths, *root, std::nullopt, inputs.options.detect_duplicates,
                         enabled_extensions(inputs.options), control, progress, services);
  if (!stats) {
    JsonWriter w;
    w.begin_object().key("error").value(stats.error().message).end_object();
    print_line(w.take());
    return 1;
  }
  // The journal is settled before the statistics line, so that a caller who reads that line as
  // the end of the scan finds the journal as the scan left it. A journal that cannot be written
  // does not undo the scan: the worker only names it, and so does the tool.
  if (policy == RootPolicy::Once) {
    if (auto finished = finish_once_scan(inputs.library_dir, *root); !finished) {
      std::fprintf(stderr, "[scan] %s: could not update once-scan journal: %s\n", root->c_str(),
                   finished.error().c_str());
    }
  }
  JsonWriter w;
  w.begin_object().key("stats").raw(stats_json(*stats)).end_object();
  print_line(w.take());
  return 0;
}

}  // namespace torvel
