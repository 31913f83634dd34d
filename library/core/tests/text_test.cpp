// The text toolkit: UTF-8 checks, the two lossy decodings, and the names of paths (last
// component, extension, folder display name).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "library/core/path_text.h"
#include "library/core/utf8.h"

namespace torvel {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

std::string r(int n) {
  std::string out;
  while (n-- > 0) out += R;
  return out;
}

TEST(Utf8, WellFormedOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"jpg", true},
      {"写真", true},
      {"\xF0\x9F\x93\xB7", true},
      {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE5\x86", false},
      {"\xFF", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

// The stored form replaces every stray byte; the message form replaces a cut-off or broken
// sequence once, up to the byte that could not continue it.
TEST(Utf8, LossyFormsDifferOnlyInHowManyReplacements) {
  const struct {
    std::string in, per_byte, maximal;
  } cases[] = {
      {"", "", ""},
      {"photo 写真 \xF0\x9F\x93\xB7", "photo 写真 \xF0\x9F\x93\xB7", "photo 写真 \xF0\x9F\x93\xB7"},
      {"a\xFF"
       "b",
       "a" + r(1) + "b", "a" + r(1) + "b"},
      {"/a/\xC3\xA9t\xE9", "/a/\xC3\xA9t" + r(1), "/a/\xC3\xA9t" + r(1)},
      {"\xE2\x82", r(2), r(1)},               // cut-off three-byte sequence
      {"\xE2\x82x", r(2) + "x", r(1) + "x"},  // broken by an ASCII byte
      {"\xF0\x9F\x93", r(3), r(1)},           // cut-off four-byte sequence
      {"\xC0\xAF", r(2), r(2)},               // overlong: C0 begins nothing
      {"\xE0\x80\x80", r(3), r(3)},           // overlong three-byte form
      {"\xED\xA0\x80", r(3), r(3)},           // surrogate
      {"\xF4\x90\x80\x80", r(4), r(4)},       // above U+10FFFF
      {"\x80\x80", r(2), r(2)},               // stray continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8_per_byte(c.in), c.per_byte) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.maximal) << c.in;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8_per_byte(c.in)));
  }
}

TEST(PathText, ExtensionsOfFileNames) {
  const std::nullopt_t none = std::nullopt;
  const struct {
    const char* name;
    std::optional<std::string> raw, lower;
  } cases[] = {
      {"IMG.JPG", "JPG", "jpg"},
      {"x.tar.GZ", "GZ", "gz"},
      {"photo.", "", ""},  // an empty extension, not none
      {"...", "", ""},
      {".png", none, none},  // hidden name, no extension
      {"noext", none, none},
      {"", none, none},
      {".", none, none},
      {"..", none, none},
      {"a.P\xC3\x89", "P\xC3\x89", "p\xC3\x89"},  // only ASCII letters fold
      {"a.b\xFF", "b\xFF", none},                 // a stray byte never matches a listed one
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> raw = file_extension(c.name);
    EXPECT_EQ(raw ? std::optional<std::string>(*raw) : std::nullopt, c.raw) << c.name;
    EXPECT_EQ(file_extension_lower(c.name), c.lower) << c.name;
  }
  EXPECT_EQ(ascii_lower("AbC-\xC3\x84_Z"), "abc-\xC3\x84_z");
}

TEST(PathText, LastComponentsAndFolderDisplayNames) {
  const std::pair<const char*, const char*> components[] = {
      {"/a/b.jpg", "b.jpg"}, {"b.jpg", "b.jpg"}, {"/a/", ""}, {"/", ""}, {"", ""}, {"/a/.", "."},
  };
  for (const auto& [path, name] : components) EXPECT_EQ(last_path_component(path), name) << path;

  const std::pair<std::string, std::string> folders[] = {
      {"/photos/2024", "2024"},
      {"/photos/2024/", "2024"},
      {"/photos/2024///", "2024"},
      {"2024", "2024"},
      {"/", "/"},  // no last component: the whole text
      {"//", "//"},
      {"", ""},
      {"/a/.", "/a/."},
      {"/\xE9/..", "/" + r(1) + "/.."},
      {"/x/\xE9t\xE9/", r(1) + "t" + r(1)},
  };
  for (const auto& [path, name] : folders) EXPECT_EQ(folder_display_name(path), name) << path;
  EXPECT_EQ(path_text("/a/\xE2\x82/b"), "/a/" + r(2) + "/b");
}

}  // namespace
}  // namespace torvel
