// The enumerator thread and its candidate mode. Candidates come from outside the scan (the fast
// index's helper process), so each one is checked against the root as text before any file-system
// query is made for it, and de-duplicated by path key first, so two spellings of one file cost one
// query. The folders between the root and a candidate are queried once per enumeration (the folder
// cache); a candidate under a folder that is a link is passed over, as the walk would. A candidate
// whose name, or the name of a folder on its way, is not valid UTF-8, or whose folder has no room
// for names, is left out and named as the walk does it.
//
// Errors that end the candidate mode, and the text that becomes the fallback reason:
//   the root's metadata query fails          the query's error text
//   the root is a link                       "root is a symlink or reparse point: {root}"
//   a candidate is not absolute              "candidate path is not absolute: {path as given}"
//   normalising a candidate fails            the normaliser's text
//   a candidate is the root or lies outside  "candidate path is outside root: {path}"
//   a folder's or file's query fails         the query's error text
//   a candidate is a directory               "candidate is not a file: {path}"
//   a candidate has no parent                "candidate has no parent"
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>

#include "indexer/scan_pipeline/stage_clock.h"
#include "indexer/files/media_kind.h"
#include "indexer/scan_store/candidate_completion.h"
#include "indexer/scan_store/folder_rows.h"
#include "indexer/scan_pipeline/enumeration.h"
#include "library/catalog/path_key.h"
#include "library/core/utf8.h"

namespace torvel {

namespace {


class CandidateEnumeration {
 public:
  CandidateEnumeration(const std::filesystem::path& root, const std::vector<RootSetting>& roots,
                       const AcceptedExtensions& accepted, bool timing, const ScanControl& control,
                       ScanSender& sender, const EntryStatFn& entry_stat)
      : root_(root),
        roots_(roots),
        accepted_(accepted),
        timing_(timing),
        control_(control),
        sender_(sender),
        stat_(entry_stat) {}

  Result<EnumerationResult, ScanError> run(const std::vector<std::filesystem::path>& candidates) {
    const auto start = SteadyClock::now();
    const auto root_query_start = SteadyClock::now();
    auto root_stat = stat_(root_);
    if (!root_stat) return Err(ScanError::failed(root_stat.error().message));
    if (S_ISLNK(root_stat->st_mode)) {
      return Err(ScanError::failed("root is a symlink or reparse point: " + root_.string()));
    }
    root_text_ = path_text(root_);
    for (const RootSetting& r : roots_) {
      if (path_is_within(r.path, root_text_) && !same_path(r.path, root_text_)) {
        nested_roots_.push_back(r.path);
      }
    }
    batch_.reserve(kFirstBatchEntries);
    if (accepted_) listing_.try_emplace(root_.native(), EnumeratedFolder{root_, {}});
    if (timing_) left_out_.file_metadata_task_ns = elapsed_ns(root_query_start);

    for (const std::filesystem::path& candidate : candidates) {
      if (auto passed = wait_scan_gate(control_); !passed) return Err(std::move(passed.error()));
      if (auto taken = take(candidate); !taken) return Err(std::move(taken.error()));
    }
    if (!batch_.empty()) {
      if (auto passed = wait_scan_gate(control_); !passed) return Err(std::move(passed.error()));
      if (!sender_.send(EnumerationMessage(std::in_place_type<EnumerationBatch>, std::move(batch_)))) {
        return Err(ScanError::consumer_stopped());
      }
    }

    const auto sort_start = SteadyClock::now();
    std::vector<EnumeratedFolder> folders;
    folders.reserve(listing_.size());
    // The map is ordered by PathComponentLess already: the listing's ascending path order.
    for (auto& [key, folder] : listing_) folders.push_back(std::move(folder));
    return close_enumeration(std::move(folders), std::move(left_out_), timing_, start, sort_start);
  }

 private:
  // A timed query of one entry.
  Result<struct stat, IoError> query(const std::filesystem::path& path) {
    const auto t0 = SteadyClock::now();
    auto st = stat_(path);
    if (timing_) left_out_.file_metadata_task_ns += elapsed_ns(t0);
    return st;
  }

  // One candidate: accepted (entry sent and listed), skipped, or the error that ends the mode.
  Status<ScanError> take(const std::filesystem::path& candidate) {
    if (!candidate.is_absolute()) {
      return Err(ScanError::failed("candidate path is not absolute: " + candidate.string()));
    }
    auto normalized = normalize_root_path(candidate);
    if (!normalized) return Err(ScanError::failed(normalized.error().message));
    const std::filesystem::path& path = *normalized;
    const std::string text = path_text(path);
    const auto outside = [&] {
      return Err(ScanError::failed("candidate path is outside root: " + path.string()));
    };
    if (!path_is_within(text, root_text_) || same_path(text, root_text_)) return outside();
    // Keyed by the bytes, not the text: names that are not UTF-8 would otherwise be taken for one.
    if (!seen_keys_.insert(path_key(path.native())).second) return {};

    // The components below the root, the root's own compared exactly.
    std::vector<std::filesystem::path> relative;
    auto it = path.begin();
    for (const auto& root_part : root_) {
      if (root_part.empty()) continue;  // a trailing separator of the root
      if (it == path.end() || *it != root_part) return outside();
      ++it;
    }
    for (; it != path.end(); ++it) relative.push_back(*it);
    if (relative.empty()) return outside();

    // Only the folders between the root and the file are tested by name.
    for (std::size_t i = 0; i + 1 < relative.size(); ++i) {
      if (is_skipped_folder_name(path_text(relative[i]))) return {};
    }
    for (const std::string& nested : nested_roots_) {
      if (path_is_within(text, nested)) return {};
    }
    const std::filesystem::path parent = path.parent_path();
    const bool has_parent = !parent.empty() && parent != path;
    {
      std::filesystem::path folder = root_;
      for (std::size_t i = 0; i + 1 < relative.size(); ++i) {
        folder /= relative[i];
        if (!is_valid_utf8(relative[i].native())) return leave_out(folder, LeftOutFolder::NameNotUtf8);
      }
    }
    if (has_parent && !folder_has_room_for_names(parent)) {
      return leave_out(parent, LeftOutFolder::NoRoomForNames);
    }
    if (accepted_ && has_parent) listing_.try_emplace(parent.native(), EnumeratedFolder{parent, {}});
    if (!extension_accepted(path, accepted_)) return {};

    std::filesystem::path folder = root_;
    for (std::size_t i = 0; i + 1 < relative.size(); ++i) {
      folder /= relative[i];
      const std::string key = path_key(path_text(folder));
      auto cached = folder_is_link_.find(key);
      if (cached == folder_is_link_.end()) {
        auto st = query(folder);
        if (!st) return Err(ScanError::failed(st.error().message));
        cached = folder_is_link_.emplace(key, S_ISLNK(st->st_mode)).first;
      }
      if (cached->second) return {};
    }

    const MediaKind kind = media_kind_for_path(path);
    if (kind == MediaKind::Other) return {};
    auto st = query(path);
    if (!st) return Err(ScanError::failed(st.error().message));
    if (S_ISLNK(st->st_mode)) return {};
    if (S_ISDIR(st->st_mode)) {
      return Err(ScanError::failed("candidate is not a file: " + path.string()));
    }
    if (!S_ISREG(st->st_mode)) return {};  // a fifo, socket or device: never opened
    if (!has_parent) return Err(ScanError::failed("candidate has no parent"));
    if (!is_valid_utf8(path.filename().native())) {
      report_left_out_file(path);
      left_out_.files.push_back(path);
      return {};
    }

    FileEntry entry;
    entry.name = path.filename().native();
    entry.size = static_cast<std::uint64_t>(st->st_size);
    set_entry_times(entry, *st);
    entry.kind = kind;
    EnumeratedFolder& listed = listing_.try_emplace(parent.native(), EnumeratedFolder{parent, {}}).first->second;
    entry.folder_ordinal = listed.files.size();
    listed.files.push_back(entry);
    batch_.push_back(EnumeratedEntry{parent, std::move(entry)});
    return send_scan_batch_when_full(control_, sender_, batch_, threshold_);
  }

  // Each left-out folder is named once, however many candidates lie in it.
  Status<ScanError> leave_out(const std::filesystem::path& folder, LeftOutFolder why) {
    if (left_out_folders_.insert(folder.native()).second) {
      report_left_out_folder(folder, why);
      left_out_.unlisted_folders.push_back(folder);
    }
    return {};
  }

  const std::filesystem::path& root_;
  const std::vector<RootSetting>& roots_;
  const AcceptedExtensions& accepted_;
  const bool timing_;
  const ScanControl& control_;
  ScanSender& sender_;
  const EntryStatFn& stat_;
  std::string root_text_;
  std::vector<std::string> nested_roots_;
  std::set<std::string> seen_keys_;
  std::map<std::string, bool> folder_is_link_;
  std::map<std::string, EnumeratedFolder, PathComponentLess> listing_;
  EnumerationBatch batch_;
  std::set<std::string> left_out_folders_;
  EnumerationLeftOut left_out_;
  std::size_t threshold_ = kFirstBatchEntries;
};

void send_done(ScanSender& sender, Result<EnumerationResult, ScanError> result, std::optional<std::string> reason,
               const char* source) {
  // A Done that cannot be delivered is dropped: the receiver has gone and wants nothing more.
  (void)sender.send(
      EnumerationMessage(std::in_place_type<EnumerationDone>,
                         EnumerationDone{std::move(result), std::move(reason), std::string(source)}));
}

}  // namespace

Result<EnumerationResult, ScanError> enumerate_candidates(const std::filesystem::path& root,
                                                          const std::vector<RootSetting>& roots,
                                                          const std::vector<std::filesystem::path>& candidates,
                                                          const AcceptedExtensions& accepted_extensions,
                                                          bool stage_timing, const ScanControl& control,
                                                          ScanSender& sender, const EntryStatFn& entry_stat) {
  CandidateEnumeration mode(root, roots, accepted_extensions, stage_timing, control, sender, entry_stat);
  return mode.run(candidates);
}

void scan_enumerator_thread(EnumerationRequest request) {
  scan_enumerator_thread(std::move(request), lstat_entry);
}

void scan_enumerator_thread(EnumerationRequest request, const EntryStatFn& entry_stat) {
  ScanSender sender = std::move(request.sender);
  const ScanControl& control = *request.control;
  const AcceptedExtensions& accepted = *request.accepted_extensions;
  if (!request.candidates->has_value()) {
    auto walked = walk_root(request.root, *request.roots, accepted, request.stage_timing, control, sender);
    send_done(sender, std::move(walked), std::nullopt, kSourceWalk);
    return;
  }
  auto listed = enumerate_candidates(request.root, *request.roots, **request.candidates, accepted,
                                     request.stage_timing, control, sender, entry_stat);
  if (listed) {
    send_done(sender, std::move(listed), std::nullopt, kSourceCandidates);
    return;
  }
  ScanError error = std::move(listed.error());
  if (error.kind == ScanErrorKind::Cancelled || error.kind == ScanErrorKind::ConsumerStopped) {
    send_done(sender, Err(std::move(error)), std::nullopt, kSourceCandidates);
    return;
  }
  std::string reason = error.message;
  if (!sender.send(EnumerationMessage(std::in_place_type<FallbackReasonMessage>, FallbackReasonMessage{reason}))) {
    send_done(sender, Err(ScanError::consumer_stopped()), std::move(reason), kSourceWalkFallback);
    return;
  }
  auto walked = walk_root(request.root, *request.roots, accepted, request.stage_timing, control, sender);
  send_done(sender, std::move(walked), std::move(reason), kSourceWalkFallback);
}

}  // namespace torvel
