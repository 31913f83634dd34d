// Path keys and path relations: how the program decides whether two spellings of a path name the
// same folder, whether a path lies under a root, which root governs a path, and which members of a
// set of changed paths are top-most.
//
// On Linux a path key is the path text with its trailing "/" removed ("/" itself stays "/"); case
// and every other byte are kept, since the file systems are case-sensitive and "\" is an ordinary
// file-name byte. So two folders that differ only in case are two folders. Keys are never stored;
// they are computed at each comparison. All functions are pure, never fail and run on any thread.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/catalog/root_setting.h"

namespace torvel {

// The key of a path: "/photos/2024/" -> "/photos/2024", "///" -> "/", "" -> "".
std::string path_key(std::string_view path);

// True when `path` is `root` or lies below it: the keys are equal, or the path's key continues the
// root's key after a "/". "/photos2/a.jpg" is not within "/photos"; the root "/" contains every
// absolute path; an empty root contains the empty path and every path beginning with "/".
bool path_is_within(std::string_view path, std::string_view root);

// True when both paths have the same key ("/photos/" and "/photos").
bool same_path(std::string_view a, std::string_view b);

// The key by which the folder manager, the folder browser and the options compare library
// folders. On Linux it is the path key above: every trailing "/" removed ("/" itself kept), case,
// "\", "." and ".." components and doubled separators inside the text kept.
std::string library_path_key(std::string_view path);
// True when the two library path keys are equal byte for byte.
bool same_library_path(std::string_view a, std::string_view b);

// The policy of the most specific root containing `path`: of the roots that contain it, the one
// with the longest key in bytes, the later in the list on equal lengths. nullopt when no root
// contains the path.
std::optional<RootPolicy> root_policy_for_path(std::span<const RootSetting> roots, std::string_view path);

// Orders paths component by component: components are split at "/", repeated separators and "."
// components are ignored, and components compare byte for byte. So a folder sorts before
// everything beneath it ("/a" < "/a/b" < "/ab"), and "/a//b/" is the same member as "/a/b".
// An absolute path's root sorts before any relative component.
struct PathComponentLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using PathSet = std::set<std::string, PathComponentLess>;

// The members of `paths` that lie under no other member, in the set's order. "Under" compares the
// paths themselves component by component (not their keys): "/A/x" is dropped under "/A" but kept
// beside "/a".
std::vector<std::string> collapse_nested_paths(PathSet paths);

// Byte-wise order of the keys of `a` and `b`; a key that is a leading part of the other sorts
// first; equal keys are not less. Used to sort root lists.
bool path_key_less(std::string_view a, std::string_view b);

}  // namespace torvel
