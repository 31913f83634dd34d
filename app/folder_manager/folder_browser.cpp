// Listing folders for the folder manager's tree.
#include "app/folder_manager/folder_browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "indexer/files/io_error.h"
#include "library/catalog/path_key.h"
#include "library/unicode/unicode_text.h"
#include "library/core/json_writer.h"
#include "library/core/path_text.h"
#include "library/i18n/i18n.h"

namespace torvel {
namespace {

// A row of either table below. Only `label_key` decides what the user reads, so rows with
// different folder names can share a label, as "Pictures" and "画像" do.
struct KnownFolder {
  const char* subfolder;  // in kUserDirs, the name of user-dirs.dirs
  const char* label_key;
};
// The desktop's names of the same folders (user-dirs.dirs), in the order of the labels below.
constexpr KnownFolder kUserDirs[] = {
    {"DESKTOP", "app.known_desktop"}, {"PICTURES", "app.known_pictures"},  {"DOCUMENTS", "app.known_documents"},
    {"VIDEOS", "app.known_videos"},   {"DOWNLOAD", "app.known_downloads"},
};
// These names are tried under each base folder in this order. A base that holds both "Pictures"
// and "画像" gets two entries with the same label, because duplicates are judged by path and not by
// label.
constexpr KnownFolder kKnownFolders[] = {
    {"Desktop", "app.known_desktop"},     {"デスクトップ", "app.known_desktop"},
    {"Pictures", "app.known_pictures"},   {"画像", "app.known_pictures"},
    {"Documents", "app.known_documents"}, {"ドキュメント", "app.known_documents"},
    {"Videos", "app.known_videos"},       {"ビデオ", "app.known_videos"},
    {"Downloads", "app.known_downloads"}, {"ダウンロード", "app.known_downloads"},
};

// The first entry for a path wins, so the order of the calls in known_folders decides which label
// a folder keeps: a volume root that is also a listed user folder adds nothing.
void append_unlisted(std::vector<FolderEntry>& entries, std::string path, std::string name) {
  const bool listed =
      std::any_of(entries.begin(), entries.end(), [&](const FolderEntry& e) { return same_path(e.path, path); });
  if (!listed) entries.push_back({std::move(path), std::move(name)});
}

// The error_code overload turns a missing or unreadable path into false where the other one would
// throw. It follows links, so a link to a folder counts here, unlike in is_plain_folder.
bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool is_plain_folder(int dir_fd, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  // Some file systems do not fill in the entry type. Only then is the entry itself asked, and
  // AT_SYMLINK_NOFOLLOW keeps a link to a folder out, just as its DT_LNK type would have done.
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> profile_folder() {
  if (const char* profile = std::getenv("USERPROFILE")) return std::string(profile);
  if (const char* home = std::getenv("HOME")) return std::string(home);
  return std::nullopt;
}

std::vector<FolderEntry> known_folders(const std::optional<std::string>& profile,
                                       const std::vector<UserDir>& user_dirs,
                                       const std::vector<std::string>& drives) {
  std::vector<FolderEntry> entries;
  // The outer loop runs over the table, so the result follows its order and not that of
  // `user_dirs`. A name without a row, such as MUSIC, matches nothing.
  for (const KnownFolder& kind : kUserDirs) {
    for (const UserDir& dir : user_dirs) {
      if (dir.name != kind.subfolder || !is_folder(dir.path)) continue;
      append_unlisted(entries, path_text(dir.path), translate_message(current_locale(), kind.label_key));
    }
  }
  if (profile) {
    // "OneDrive" needs no test of its own: when it is missing, each candidate below it fails
    // is_folder.
    const std::filesystem::path bases[] = {*profile, std::filesystem::path(*profile) / "OneDrive"};
    for (const auto& base : bases) {
      for (const KnownFolder& row : kKnownFolders) {
        const std::filesystem::path candidate = base / row.subfolder;
        if (!is_folder(candidate)) continue;
        append_unlisted(entries, path_text(candidate), translate_message(current_locale(), row.label_key));
      }
    }
  }
  // Volume roots are taken as given, without is_folder.
  for (const std::string& drive : drives) append_unlisted(entries, drive, drive);
  return entries;
}

FolderChildren list_child_folders(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return {{},
            translate_message(current_locale(), "app.open_folder_failed",
                              {{"error", IoError::from_errno(errno).text()}})};
  }
  FolderChildren out;
  // The separator is added only where it is missing: "/" stays "/" and gives "/usr", while "/home"
  // becomes "/home/" and gives "/home/ann".
  const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Both are real directories and would pass is_plain_folder. Only these two exact names are
    // dropped, so ".hidden" stays.
    if (name == "." || name == "..") continue;
    if (!is_plain_folder(::dirfd(dir), *entry)) continue;
    out.entries.push_back({path_text(prefix + entry->d_name), path_text(std::string(name))});
  }
  ::closedir(dir);
  std::vector<std::pair<std::string, FolderEntry>> keyed;
  // The key is computed once per folder, not at every comparison. The entry is moved only when the
  // pair is built, after its name has been read for the key.
  for (FolderEntry& e : out.entries) keyed.emplace_back(unicode_full_lower(e.name), std::move(e));
  // Only the keys are compared, so "b" and "B" tie and stay in the order readdir gave them.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.entries.clear();
  for (auto& [key, e] : keyed) out.entries.push_back(std::move(e));
  return out;
}

std::string serialize_folder_children(const FolderChildren& children) {
  JsonWriter w;
  w.begin_object();
  w.key("entries").begin_array();
  for (const FolderEntry& e : children.entries) {
    w.begin_object().key("path").value(e.path).key("name").value(e.name).end_object();
  }
  w.end_array();
  w.key("error").value(children.error);
  w.end_object();
  return w.take();
}

}  // namespace torvel
