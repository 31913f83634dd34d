// Path keys and path relations on POSIX path text.
#include "library/catalog/path_key.h"

#include <algorithm>
#include <cstddef>

namespace torvel {
namespace {

std::string_view key_view(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

// The components of a path for the component order: "" stands for the root of an absolute path
// (no real component is empty, so it sorts first); "." components and empty pieces between
// repeated separators are left out.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.push_back(std::string_view());
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t next = path.find('/', i);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(i, next - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = next + 1;
  }
  return parts;
}

bool is_component_prefix(const std::vector<std::string>& prefix, const std::vector<std::string_view>& whole) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

}  // namespace

std::string path_key(std::string_view path) { return std::string(key_view(path)); }

bool path_is_within(std::string_view path, std::string_view root) {
  const std::string_view path_k = key_view(path);
  const std::string_view root_k = key_view(root);
  if (path_k == root_k) return true;
  if (path_k.size() <= root_k.size() || path_k.substr(0, root_k.size()) != root_k) return false;
  // The root "/" keeps its slash in the key, so the separator after it is already matched.
  if (!root_k.empty() && root_k.back() == '/') return true;
  return path_k[root_k.size()] == '/';
}

bool same_path(std::string_view a, std::string_view b) { return key_view(a) == key_view(b); }

std::optional<RootPolicy> root_policy_for_path(std::span<const RootSetting> roots, std::string_view path) {
  std::optional<RootPolicy> best;
  std::size_t best_length = 0;
  for (const RootSetting& root : roots) {
    if (!path_is_within(path, root.path)) continue;
    const std::size_t length = key_view(root.path).size();
    // ">=" lets the later of two equally long roots win.
    if (!best || length >= best_length) {
      best = root.policy;
      best_length = length;
    }
  }
  return best;
}

bool PathComponentLess::operator()(std::string_view a, std::string_view b) const {
  const auto ca = components(a);
  const auto cb = components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

std::vector<std::string> collapse_nested_paths(PathSet paths) {
  std::vector<std::string> kept;
  std::vector<std::vector<std::string>> kept_components;
  // The set's order puts a folder before everything beneath it, so checking the members kept so
  // far is enough.
  for (auto it = paths.begin(); it != paths.end();) {
    auto node = paths.extract(it++);
    std::string path = std::move(node.value());
    auto parts = components(path);
    const bool nested = std::any_of(kept_components.begin(), kept_components.end(),
                                    [&](const auto& k) { return is_component_prefix(k, parts); });
    if (nested) continue;
    kept_components.emplace_back(parts.begin(), parts.end());
    kept.push_back(std::move(path));
  }
  return kept;
}

bool path_key_less(std::string_view a, std::string_view b) {
  // string_view's comparison is byte-wise through char_traits<char>::compare, which compares as
  // unsigned char, and a leading part sorts first.
  return key_view(a) < key_view(b);
}

std::string library_path_key(std::string_view path) { return path_key(path); }

bool same_library_path(std::string_view a, std::string_view b) {
  return library_path_key(a) == library_path_key(b);
}

}  // namespace torvel
