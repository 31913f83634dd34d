// Opening a catalogued folder for writing, the way its files were found: the root the user named is
// opened as named (it may be a link they chose), and every component below it is opened relative to
// its parent without following a link. A folder that was replaced by a link after it was catalogued
// (to a folder outside the library, say), or that lies below such a link, is refused, so whatever is
// then done relative to the returned descriptor stays inside the tree below the root.
#pragma once

#include <string>
#include <string_view>

#include "library/core/result.h"

namespace torvel {

inline constexpr const char* kFolderBelowLinkText = "the folder is reached through a link below its root";
inline constexpr const char* kFolderNotBelowRootText = "the folder does not lie below its root";

enum class FolderOpenFailure {
  Os,            // the system refused: `os_error` holds errno
  BelowLink,     // a component below the root is a link: kFolderBelowLinkText
  NotBelowRoot,  // kFolderNotBelowRootText
};

// Why a folder could not be opened, with the text to show (the system's text for Os).
struct FolderOpenError {
  FolderOpenFailure kind = FolderOpenFailure::Os;
  int os_error = 0;
  std::string text;
};

// Opens `folder`, which must be `root` or lie below it (compared as texts, component by component;
// a trailing "/" on either is ignored), as a read-only directory descriptor (close-on-exec) that
// the caller owns and closes. Only `root` is resolved as a path; each further component of `folder`
// is opened with O_NOFOLLOW relative to the one before, so a link anywhere below the root fails
// with kFolderBelowLinkText. Empty and "." components are skipped; a ".." component, or a folder
// that does not lie below the root, fails with kFolderNotBelowRootText; any other failure (a
// missing component, a file where a folder was, no permission) is the system's error. Only search
// permission is needed on the folders between the root and `folder`. Any thread; no lock.
Result<int, FolderOpenError> open_folder_below_root(std::string_view root, std::string_view folder);

}  // namespace torvel
