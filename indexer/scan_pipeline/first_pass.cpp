// The first pass. A chunk's rows and sort keys are committed before its callback runs, so whatever
// happens later in the scan, every chunk already reported stays in the catalogue.
#include "indexer/scan_pipeline/first_pass.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>

#include "indexer/scan_store/folder_rows.h"
#include "indexer/scan_store/media_writer.h"
#include "indexer/scan_pipeline/metadata_stage.h"
#include "indexer/scan_pipeline/scan_filters.h"
#include "library/catalog/folder_store.h"
#include "library/catalog/path_key.h"
#include "library/core/thread.h"
#include "library/db/writer_lock.h"

namespace torvel {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);

// The names of the folder's rows, read on the folder's first batch.
Result<const std::set<std::string>*, ScanError> stored_names(Connection& library, FirstPassState& state,
                                                             std::int64_t folder_id) {
  auto known = state.stored_names.find(folder_id);
  if (known != state.stored_names.end()) return &known->second;
  auto names = folder_filenames(library, folder_id);
  if (!names) return Err(db_failure(names.error()));
  auto& slot = state.stored_names[folder_id];
  slot.insert(std::make_move_iterator(names->begin()), std::make_move_iterator(names->end()));
  return &slot;
}

WrittenGroup written_group(const PendingFolder& folder) {
  WrittenGroup group{folder.folder_path, folder.folder_id, {}, {}};
  group.files.reserve(folder.items.size());
  for (const PendingItem& item : folder.items) {
    group.names += item.file.name;
    group.files.push_back(
        {item.file.size, item.file.folder_ordinal, static_cast<std::uint32_t>(group.names.size())});
  }
  group.names.shrink_to_fit();
  return group;
}

class FirstPass {
 public:
  FirstPass(ScanSession& session, FirstPassState& state) : session_(session), state_(state) {}

  Status<ScanError> batch(EnumerationBatch entries) {
    const ScanControl& control = session_.control;
    // Each distinct folder's excluded names are looked up once per batch: the cache compares
    // paths component by component, which is too slow to repeat for every entry.
    std::map<std::string, const std::set<std::string>*> excluded;
    for (const EnumeratedEntry& e : entries) {
      auto [slot, added] = excluded.try_emplace(e.folder.native(), nullptr);
      if (!added) continue;
      if (auto loaded = load_folder_exclusions(e.folder, state_.exclusions); !loaded) {
        return Err(ScanError::failed(loaded.error().text));
      }
      const auto found = state_.exclusions.find(e.folder.native());
      if (found != state_.exclusions.end() && !found->second.empty()) slot->second = &found->second;
    }
    std::erase_if(entries, [&](const EnumeratedEntry& e) {
      const std::set<std::string>* names = excluded.find(e.folder.native())->second;
      return names != nullptr && names->count(path_key(e.file.name)) != 0;
    });
    if (auto passed = wait_scan_gate(control); !passed) return Err(std::move(passed.error()));

    // Groups by folder id in order of first appearance. A folder's row is looked up once per scan:
    // the lookup marks it managed, which a repeat would not change.
    std::map<std::string, std::int64_t>& folder_ids = session_.folder_ids;
    std::vector<PendingFolder> groups;
    std::map<std::int64_t, std::size_t> group_of;
    std::set<std::int64_t> batch_folders;
    for (EnumeratedEntry& e : entries) {
      auto known = folder_ids.find(e.folder.native());
      if (known == folder_ids.end()) {
        auto id = get_or_create_folder(session_.library, e.folder);
        if (!id) return Err(std::move(id.error()));
        known = folder_ids.emplace(e.folder.native(), *id).first;
      }
      const std::int64_t folder_id = known->second;
      batch_folders.insert(folder_id);
      auto names = stored_names(session_.library, state_, folder_id);
      if (!names) return Err(std::move(names.error()));
      if ((*names)->count(e.file.name) != 0) continue;
      auto [slot, added] = group_of.try_emplace(folder_id, groups.size());
      if (added) groups.push_back(PendingFolder{e.folder, folder_id, {}});
      groups[slot->second].items.push_back(PendingItem{std::move(e.file), true});
    }
    // The names of folders this batch did not reach are let go: the walk hands on a folder's files
    // together, so a set is rarely needed again, and a folder that comes back reads its rows anew.
    std::erase_if(state_.stored_names, [&](const auto& folder) { return !batch_folders.contains(folder.first); });
    if (groups.empty()) return {};
    if (session_.detect_duplicates) {
      for (const PendingFolder& g : groups) state_.duplicate_groups.push_back(written_group(g));
    }

    std::vector<MetadataJob> photos, videos;
    for (PendingFolder& g : groups) {
      for (PendingItem& item : g.items) {
        MetadataJob job{std::move(item.file), g.folder_path, g.folder_id, true};
        (job.file.kind == MediaKind::Video ? videos : photos).push_back(std::move(job));
      }
    }
    if (auto s = chunks(std::move(photos), kFirstPassPhotoChunk); !s) return s;
    return chunks(std::move(videos), kFirstPassVideoChunk);
  }

 private:
  Status<ScanError> chunks(std::vector<MetadataJob> jobs, std::size_t size) {
    for (std::size_t start = 0; start < jobs.size(); start += size) {
      const std::size_t end = std::min(jobs.size(), start + size);
      std::vector<MetadataJob> chunk(std::make_move_iterator(jobs.begin() + start),
                                     std::make_move_iterator(jobs.begin() + end));
      if (auto s = write_chunk(std::move(chunk)); !s) return s;
    }
    return {};
  }

  Status<ScanError> write_chunk(std::vector<MetadataJob> chunk) {
    const ScanControl& control = session_.control;
    if (auto passed = wait_scan_gate(control); !passed) return Err(std::move(passed.error()));
    std::vector<std::pair<std::int64_t, std::string>> keys;
    std::vector<std::int64_t> folder_ids;
    for (const MetadataJob& job : chunk) {
      keys.emplace_back(job.folder_id, job.file.name);
      if (std::find(folder_ids.begin(), folder_ids.end(), job.folder_id) == folder_ids.end()) {
        folder_ids.push_back(job.folder_id);
      }
    }
    // The first pass adds none of the results' timings to the stage times.
    std::vector<MetadataResult> results = read_metadata_parallel(chunk, session_);
    auto written = write_media_rows(session_.library, session_.thumbs, std::move(results), control);
    if (!written) return Err(std::move(written.error()));
    for (auto& key : keys) {
      state_.stored_names[key.first].insert(key.second);
      session_.first_pass_keys.insert(std::move(key));
    }

    auto sorted = with_library_write(session_.library, TransactionMode::Deferred, [&]() -> Status<ScanError> {
      for (std::int64_t id : folder_ids) {
        if (auto r = set_folder_sort_key(session_.library, id); !r) return Err(db_failure(r.error()));
      }
      return {};
    });
    if (!sorted) return Err(std::move(sorted.error()));

    state_.updated += chunk.size();
    session_.done += chunk.size();
    state_.quick_thumbs += written->quick_thumbs;
    ScanBatchProgress progress;
    if (!session_.detect_duplicates) progress.added = std::move(written->added);
    progress.new_media_ids = std::move(written->new_media_ids);
    progress.done = session_.done;
    progress.total = 0;
    session_.callback(progress);
    if (control.cancelled()) return Err(ScanError::cancelled());
    return {};
  }

  ScanSession& session_;
  FirstPassState& state_;
};

}  // namespace

Result<EnumerationResult, ScanError> scan_folder_consumer(EnumerationRequest request, ScanReceiver receiver,
                                                          ScanSession& session, FirstPassState& state,
                                                          const EnumeratorBody& enumerator) {
  // The request lives in one shared slot that the thread moves out of, so that its sender is
  // released when the enumerator's body returns, not when the thread object goes.
  auto slot = std::make_shared<EnumerationRequest>(std::move(request));
  NamedThread thread = spawn_named("scan-enumerator", [slot, enumerator] { enumerator(std::move(*slot)); });
  std::optional<ScanReceiver> channel(std::move(receiver));

  const ScanControl& control = session.control;
  FirstPass pass(session, state);
  std::optional<ScanError> failure;
  std::optional<EnumerationDone> done;
  while (!failure && !done) {
    if (auto passed = wait_scan_gate(control); !passed) {
      failure = std::move(passed.error());
      break;
    }
    if (control.cancelled()) {
      failure = ScanError::cancelled();
      break;
    }
    auto message = channel->recv_for(kPollInterval);
    if (!message) {
      if (message.error() == RecvError::Timeout) continue;
      break;  // closed without Done
    }
    if (auto* batch = std::get_if<EnumerationBatch>(&*message)) {
      if (auto s = pass.batch(std::move(*batch)); !s) failure = std::move(s.error());
    } else if (auto* fallback = std::get_if<FallbackReasonMessage>(&*message)) {
      state.fallback_reason = std::move(fallback->reason);
      state.enumeration_source = kSourceWalkFallback;
    } else {
      done = std::move(std::get<EnumerationDone>(*message));
    }
  }

  // Dropping the receiver makes an enumerator still sending stop with consumer_stopped().
  channel.reset();
  const bool panicked = !thread.join();
  if (panicked) return Err(ScanError::failed(kEnumeratorPanickedText));
  if (failure) return Err(std::move(*failure));
  if (!done) return Err(ScanError::failed(kEnumeratorStoppedText));
  if (auto passed = wait_scan_gate(control); !passed) return Err(std::move(passed.error()));
  state.enumeration_source = std::move(done->enumeration_source);
  state.fallback_reason = std::move(done->fallback_reason);
  if (!done->result) return Err(std::move(done->result.error()));
  return std::move(*done->result);
}

}  // namespace torvel
