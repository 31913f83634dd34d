// The writers' per-entry steps, the lenient entry reader, the face and automatic-tag records, and
// sidecars from another machine with extreme values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_entries.h"
#include "indexer/sidecar/sidecar_format.h"
#include "indexer/sidecar/sidecar_records.h"
#include "indexer/sidecar/tests/sidecar_test_support.h"

namespace torvel {
namespace {

using nlohmann::json;
using testing::EnglishLocale;
using testing::read_file;
using testing::sidecar_of;
using testing::write_file;

using SidecarRecords = EnglishLocale;

// The entry of a.jpg after running `write` on a sidecar whose entry is `before`.
template <class Write>
json entry_after(const std::string& folder, const std::string& before, Write write) {
  // The neighbour keep.jpg holds the sidecar open for reading: when a step empties a.jpg's entry,
  // the file still has one entry left and is not deleted, so the read below can be dereferenced.
  // `before` is spliced in as raw JSON and need not be an object.
  write_file(sidecar_of(folder), R"({"files":{"a.jpg":)" + before + R"(,"keep.jpg":{"rating":1}},"version":1})");
  auto done = write(folder);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void; a
  // refused write is reported and the comparison still runs.
  EXPECT_TRUE(done) << done.error().text;
  const auto doc = parse_sidecar_text(*read_file(sidecar_of(folder))).value();
  // A missing entry comes back as JSON null, which is what the text "null" in a case's `after`
  // parses to.
  return doc["files"].contains("a.jpg") ? doc["files"]["a.jpg"] : json();
}

// Each case runs one writer on one stored entry and compares the whole entry, so a key changed by
// accident shows up as well as the one the writer is meant to change.
TEST_F(SidecarRecords, AnnotationStepsRewriteOnlyTheirKeys) {
  const std::vector<std::string> a{"a.jpg"};
  // The flag is captured by value because the returned lambda outlives this call; the name list
  // may be captured by reference since it lives as long as the test.
  auto star = [&](bool on) { return [&a, on](const std::string& f) { return write_sidecar_star(f, a, on); }; };
  auto tag = [&](const char* t, bool add) {
    return [&a, t, add](const std::string& f) { return write_sidecar_tags(f, a, t, add); };
  };
  auto rotate = [](std::uint16_t d) {
    return [d](const std::string& f) {
      const std::vector<std::pair<std::string, std::uint16_t>> p{{"a.jpg", d}};
      return write_sidecar_rotate(f, p);
    };
  };
  auto rating = [](std::uint8_t r) {
    return [r](const std::string& f) {
      const std::vector<std::pair<std::string, std::uint8_t>> p{{"a.jpg", r}};
      return write_sidecar_rating(f, p);
    };
  };
  // Both sides are compared as parsed JSON, so the order of object keys does not matter, while the
  // order of tags in their array does.
  struct Case {
    const char* before;
    std::function<Result<SidecarTime, SidecarError>(const std::string&)> write;
    const char* after;  // "null": the entry is gone
  };
  // Setting the star keeps a rating of 1 to 5, lowers 9 to 5, and turns anything unusable (0, 2.5,
  // -3, "4") into 1. Rotation is taken modulo 360: 450 is stored as 90, and 360 becomes 0, which
  // removes the key. Adding a tag already present moves it to the end, tags differ by case, and
  // removing one drops every copy along with the items that are not strings. An entry left without
  // keys is removed.
  const std::vector<Case> cases = {
      {R"({"rating":4})", star(true), R"({"rating":4})"},
      {R"({"rating":9})", star(true), R"({"rating":5})"},
      {R"({"rating":0})", star(true), R"({"rating":1})"},
      {R"({"rating":2.5})", star(true), R"({"rating":1})"},
      {R"({"rating":-3})", star(true), R"({"rating":1})"},
      {R"({"rating":"4"})", star(true), R"({"rating":1})"},
      {R"({"star":true})", star(true), R"({"rating":1})"},
      {R"({"rating":4,"star":true})", star(false), "null"},
      {R"({"star":true})", rating(0), "null"},
      {R"({"star":true})", rating(3), R"({"rating":3})"},
      {"{}", rotate(90), R"({"rotate":90})"},
      {R"({"rotate":90})", rotate(360), "null"},
      {"{}", rotate(450), R"({"rotate":90})"},
      {R"({"tags":["x","y"]})", tag("x", true), R"({"tags":["y","x"]})"},
      {R"({"tags":["x"]})", tag("X", true), R"({"tags":["x","X"]})"},
      {R"({"tags":["x",1,"y",null,"x"]})", tag("x", false), R"({"tags":["y"]})"},
      {R"({"tags":["x"]})", tag("x", false), "null"},
      {R"({"tags":"x"})", tag("y", true), R"({"tags":["y"]})"},
      {R"({"tags":"x"})", tag("x", false), "null"},
      {"5", tag("x", true), "5"},  // a non-object entry is left as it is
  };
  // The cases can share one folder because entry_after overwrites the sidecar before each write,
  // so nothing carries over from the case before.
  for (const Case& c : cases) {
    EXPECT_EQ(entry_after(temp.path(), c.before, c.write), json::parse(c.after)) << c.before << " -> " << c.after;
  }
  // A rating above 5 anywhere refuses the whole call before the file is read.
  const std::vector<std::pair<std::string, std::uint8_t>> bad{{"a.jpg", 2}, {"b.jpg", 6}};
  // Unparsable content makes the order of the checks visible: the error must be about the rating.
  // The valid pair comes first, so the check has to go through the whole list.
  write_file(sidecar_of(temp.path()), "not json");
  EXPECT_EQ(write_sidecar_rating(temp.path(), bad).error().text, "rating must be between 0 and 5");
}

// The edit of one file is created, replaced and removed in turn; the steps build on each other's
// sidecar and must stay in this order.
TEST_F(SidecarRecords, EditWritersSetCopyAndRemoveEdits) {
  const std::string folder = temp.path();
  // The keys are given as b, a and come out as a, b, since nlohmann's json keeps object keys
  // sorted.
  ASSERT_TRUE(write_sidecar_edits(folder, "a.jpg", json{{"b", 1}, {"a", {1.5, -2}}}));
  // Compared byte for byte: two-space indentation, the version added to a newly created sidecar,
  // and no newline at the end.
  EXPECT_EQ(*read_file(sidecar_of(folder)),
            "{\n  \"files\": {\n    \"a.jpg\": {\n      \"edit\": {\n        \"a\": [\n          1.5,\n"
            "          -2\n        ],\n        \"b\": 1\n      }\n    }\n  },\n  \"version\": 1\n}");
  // The same name appears twice. Pairs are applied in order and an edit is replaced, not merged,
  // so only y remains: neither x nor the earlier a and b survive.
  const std::vector<std::pair<std::string, json>> pairs{{"a.jpg", json{{"x", 1}}}, {"a.jpg", json{{"y", 2}}}};
  ASSERT_TRUE(write_sidecar_edit_entries(folder, pairs));
  // The reader hands the edit over as compact text, although the sidecar stores it indented.
  EXPECT_EQ(read_sidecar_entries(folder).at(0).edit, "{\"y\":2}");
  // Without an edit argument the writer removes the edit. That empties the entry, and with no
  // entry left the sidecar itself is deleted, so the call succeeds but has no file time to return.
  auto removed = write_sidecar_edit(folder, std::vector<std::string>{"a.jpg"});
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->has_value());
  EXPECT_FALSE(read_file(sidecar_of(folder)));
}

TEST(SidecarEntryDecoding, TakesWhatItCanUseAndNothingElse) {
  struct Case {
    const char* value;
    std::optional<SidecarEntry> entry;
  };
  // Builds the expected entry with the star derived from the rating, as the decoder does: it is
  // set exactly when the rating is not 0.
  auto e = [](std::uint8_t rating, std::vector<std::string> tags, std::uint16_t rotate,
              std::optional<std::string> edit = std::nullopt) {
    return std::optional<SidecarEntry>(
        SidecarEntry{"f", rating, rating != 0, std::move(tags), rotate, std::move(edit)});
  };
  // No entry is expected when nothing usable is left. Integer ratings are capped at 5, even 2^64 -
  // 1, which does not fit a signed 64-bit number. The legacy star counts when the rating is
  // unusable (-1 gives 1), but a valid 0 overrides it. Rotation goes down to a quarter turn: 359
  // gives 270, and 450 gives 90. Duplicate tags stay here; the catalogue import is where they
  // collapse. Cases with "rating":1 carry it so that an entry exists in which the ignored key can
  // be seen to have no effect.
  const std::vector<Case> cases = {
      {R"({"rating":7})", e(5, {}, 0)},
      {R"({"rating":18446744073709551615})", e(5, {}, 0)},
      {R"({"rating":-1,"star":true})", e(1, {}, 0)},
      {R"({"rating":0,"star":true})", std::nullopt},
      {R"({"rating":2.0,"star":false})", std::nullopt},
      {R"({"rotate":450})", e(0, {}, 90)},
      {R"({"rotate":359})", e(0, {}, 270)},
      {R"({"rotate":-90,"rating":1})", e(1, {}, 0)},
      {R"({"rotate":90.0,"rating":1})", e(1, {}, 0)},
      {R"({"tags":["b",1,null,"a","b"]})", e(0, {"b", "a", "b"}, 0)},
      {R"({"tags":"a","rating":1})", e(1, {}, 0)},
      {R"({"edit":{},"rating":1})", e(1, {}, 0)},
      {R"({"edit":{"b":1,"a":2}})", e(0, {}, 0, "{\"a\":2,\"b\":1}")},
      {R"({"library_excluded":true,"face_scan":{},"auto_tags":[]})", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_sidecar_entry("f", json::parse(c.value)), c.entry) << c.value;
}

// A sidecar anyone wrote can hold any number of red-eye and retouch spots; the import keeps the
// first kMaxEditSpots of each, in order, and every other part of the edit as it was.
TEST(SidecarEntryDecoding, CutsAnEditsSpotListsToTheBound) {
  json edit{{"fill", 0.5}, {"redeye", json::array()}, {"retouch", json::array()}};
  // The first number of each spot is its index, so the checks below can tell which spots were kept
  // and not just how many. One list is a single spot over the bound, the other three times as
  // long.
  for (std::size_t i = 0; i < kMaxEditSpots + 1; ++i) edit["redeye"].push_back({i, 0.5, 0.1, 0.1});
  for (std::size_t i = 0; i < 3 * kMaxEditSpots; ++i) edit["retouch"].push_back({i, 0.5, 0.5, 0.5, 0.01});
  const auto entry = decode_sidecar_entry("f", json{{"edit", edit}});
  ASSERT_TRUE(entry && entry->edit);
  // The decoded edit is serialized text, so it is parsed again before its parts are compared.
  const json imported = json::parse(*entry->edit);
  EXPECT_EQ(imported["fill"], 0.5);
  for (const char* key : {"redeye", "retouch"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(imported[key].size(), kMaxEditSpots);
    EXPECT_EQ(imported[key].front()[0], 0);
    EXPECT_EQ(imported[key].back()[0], kMaxEditSpots - 1);
  }

  // A list at the bound is imported whole.
  edit["redeye"].erase(edit["redeye"].begin());
  // Dropping the first spot leaves exactly kMaxEditSpots, numbered from 1. An off-by-one cut would
  // lose the last of them.
  const auto whole = decode_sidecar_entry("f", json{{"edit", edit}});
  ASSERT_TRUE(whole && whole->edit);
  EXPECT_EQ(json::parse(*whole->edit)["redeye"], edit["redeye"]);
}

// Records are accepted as objects with named fields or as arrays in a fixed field order. A bad
// field refuses the whole record; nothing is repaired or skipped.
TEST(SidecarRecordDecoding, AcceptsBothFormsAndRefusesBadFields) {
  const std::string face = R"({"bbox":[0.25,0.125,0.5,0.375],"embedding":[0.5,-0.5],"ignored":false})";
  // Used for both tables below; in the second one `face_scan` holds the text of an automatic-tag
  // record.
  struct Case {
    std::string face_scan;
    bool ok;
  };
  // The integer limits are tested at their edges: model_rev may be 4294967295 (2^32 - 1) but not
  // one more, and a size of 2^63 is one past the signed 64-bit range. A whole number written as
  // 4096.0 is refused too. Unknown keys such as "detected" are ignored, and a face's two leading
  // optional fields may be null or absent.
  const std::vector<Case> faces = {
      {R"({"size":4096,"mtime_ns":1000000000,"model_rev":1,"faces":[)" + face + "]}", true},
      {"[4096,1000000000,1,[]]", true},
      {R"({"size":1,"mtime_ns":2,"model_rev":1,"faces":[],"detected":3})", true},
      {R"({"size":1,"mtime_ns":2,"model_rev":1,"faces":[[null,null,[0,0,1,1],[],true]]})", true},
      {R"({"size":1,"mtime_ns":2,"model_rev":4294967295,"faces":[{"bbox":[0,0,1,1e39],"embedding":[1e300],"ignored":true}]})",
       true},
      {"[4096,1000000000,1]", false},
      {"null", false},
      {R"({"size":4096.0,"mtime_ns":1,"model_rev":1,"faces":[]})", false},
      {R"({"size":"4096","mtime_ns":1,"model_rev":1,"faces":[]})", false},
      {R"({"size":9223372036854775808,"mtime_ns":1,"model_rev":1,"faces":[]})", false},
      {R"({"size":1,"mtime_ns":1,"model_rev":-1,"faces":[]})", false},
      {R"({"size":1,"mtime_ns":1,"model_rev":4294967296,"faces":[]})", false},
      {R"({"size":1,"mtime_ns":1,"model_rev":1,"faces":[{"bbox":[0,0,1],"embedding":[],"ignored":false}]})",
       false},
      {R"({"size":1,"mtime_ns":1,"model_rev":1,"faces":[{"embedding":[],"ignored":false}]})", false},
      {R"({"size":1,"mtime_ns":1,"model_rev":1,"faces":[{"bbox":[0,0,1,1],"embedding":[],"ignored":0}]})", false},
      {R"({"size":1,"mtime_ns":1,"model_rev":1,"faces":[{"bbox":[0,0,1,1],"embedding":["NaN"],"ignored":false}]})",
       false},
      {R"({"size":1,"mtime_ns":1,"model_rev":1,"faces":null})", false},
  };
  for (const Case& c : faces)
    EXPECT_EQ(decode_face_scan(json::parse(c.face_scan)).has_value(), c.ok) << c.face_scan;

  // Index 4 is the case with 1e39 and 1e300, so a case inserted before it shifts this. Both
  // numbers fit a double but exceed the float maximum of about 3.4e38, and decoding turns them
  // into infinity instead of refusing them.
  const auto big = decode_face_scan(json::parse(faces[4].face_scan)).value();
  EXPECT_EQ(big.faces[0].bbox[3], std::numeric_limits<float>::infinity());
  EXPECT_EQ(big.faces[0].embedding[0], std::numeric_limits<float>::infinity());

  // A status is either the exact lower-case word or an object with that word as its key and null
  // as its value. "Accepted", {"accepted":1} and an empty object are refused. A score may be an
  // integer but not null.
  const std::vector<Case> tags = {
      {R"({"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":3,"tags":[{"concept_id":"abalone","score":1,"status":"accepted"}]})",
       true},
      {R"([1,2,"m",3,[["abalone",0.5,{"rejected":null}]]])", true},
      {R"({"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":3,"tags":[]})", true},
      {R"({"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":3,"tags":[["a",0.5,"Accepted"]]})", false},
      {R"({"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":3,"tags":[["a",0.5,{"accepted":1}]]})", false},
      {R"({"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":3,"tags":[["a",0.5,{}]]})", false},
      {R"({"size":1,"mtime_ns":2,"model_key":"m","vocab_rev":3,"tags":[["a",null,"accepted"]]})", false},
      {R"({"size":1,"mtime_ns":2,"model_key":5,"vocab_rev":3,"tags":[]})", false},
  };
  for (const Case& c : tags)
    EXPECT_EQ(decode_auto_tag_snapshot(json::parse(c.face_scan)).has_value(), c.ok) << c.face_scan;
}

// Two record writers run one after the other on the same sidecar. Each must leave alone what the
// other wrote, as well as the rating and tags that were there before.
TEST_F(SidecarRecords, RecordsWrittenReadBackEqualAndKeepTheEntry) {
  const std::string folder = temp.path();
  write_file(sidecar_of(folder),
             R"({"files":{"b.jpg":{"rating":3,"tags":["t"],"face_scan":[1,1,1,[]]},"e.jpg":{}},"version":1})");
  FaceRecord face{std::nullopt, std::string("Ann"), {0.1f, 0.125f, 0.5f, 0.375f}, {0.5f, -0.5f}, false};
  // The NaN in its box makes this face unusable: the scan read back below holds the other face
  // alone.
  FaceRecord broken{std::string("p"), std::nullopt, {std::nanf(""), 0, 1, 1}, {}, false};
  // b.jpg already has a scan in array form, which is replaced; A.jpg has no entry yet and gets
  // one.
  const std::vector<std::pair<std::string, FaceScan>> scans{
      {"b.jpg", FaceScan{4096, 1000000000, 1, {face, broken}}}, {"A.jpg", FaceScan{1, 2, 1, {}}}};
  ASSERT_TRUE(write_sidecar_face_scan(folder, scans));
  const std::vector<std::pair<std::string, AutoTagSnapshot>> snaps{
      {"b.jpg",
       AutoTagSnapshot{
           1, 2, "clip", 3, {{"abalone", 0.6f, ReviewStatus::Accepted}, {"x", 0.75f, ReviewStatus::Rejected}}}}};
  ASSERT_TRUE(write_sidecar_auto_tags(folder, snaps));

  const std::string text = *read_file(sidecar_of(folder));
  // Floats are written as the double they widen to, with enough digits to read back as the same
  // float: 0.1f becomes 0.10000000149011612, while 0.75 is exact and stays short.
  EXPECT_NE(text.find("0.10000000149011612"), std::string::npos);
  EXPECT_NE(text.find("\"score\": 0.6000000238418579"), std::string::npos);
  EXPECT_NE(text.find("\"score\": 0.75"), std::string::npos);
  EXPECT_NE(text.find("\"e.jpg\": {}"), std::string::npos);  // Strict keeps empty entries

  auto read_scans = read_sidecar_face_scans(folder).value();
  ASSERT_EQ(read_scans.size(), 2u);
  // The scans were passed with b.jpg first but come back in the byte order of the names, where
  // upper-case letters sort before lower-case ones.
  EXPECT_EQ(read_scans[0], (std::pair<std::string, FaceScan>{"A.jpg", FaceScan{1, 2, 1, {}}}));
  EXPECT_EQ(read_scans[1], (std::pair<std::string, FaceScan>{"b.jpg", FaceScan{4096, 1000000000, 1, {face}}}));
  EXPECT_EQ(read_sidecar_auto_tags(folder).value().at(0).second, snaps[0].second);
  // b.jpg is the first entry although A.jpg sorts before it: a file with nothing but a face scan
  // has no annotations to report.
  EXPECT_EQ(read_sidecar_entries(folder).at(0), (SidecarEntry{"b.jpg", 3, true, {"t"}, 0, std::nullopt}));

  // A non-object entry among the names fails the whole write and changes nothing.
  write_file(sidecar_of(folder), R"({"files":{"c.jpg":"x"},"version":1})");
  // The acceptable name comes first, so a writer that saved as it went would already have added
  // a.jpg when it reached c.jpg.
  const std::vector<std::pair<std::string, FaceScan>> refused{{"a.jpg", FaceScan{}}, {"c.jpg", FaceScan{}}};
  EXPECT_EQ(write_sidecar_face_scan(folder, refused).error().text, "A sidecar file entry is invalid.");
  // The compact text must survive byte for byte; merely saving the same document again would have
  // indented it.
  EXPECT_EQ(read_file(sidecar_of(folder)), R"({"files":{"c.jpg":"x"},"version":1})");
}

// Takes the readers through a missing sidecar, a bad record, broken JSON, a document without files
// and an unreadable path, and pins which of them report an error and which return an empty result.
TEST_F(SidecarRecords, FolderReadersDifferOnlyInWhatTheyForgive) {
  const std::string folder = temp.path();
  EXPECT_TRUE(read_sidecar_face_scans(folder).value().empty());
  EXPECT_TRUE(read_sidecar_auto_tags(folder).value().empty());

  // One bad tag record fails the whole tag read, but the face scan beside it is still returned,
  // since each reader decodes its own key alone.
  write_file(sidecar_of(folder), R"({"files":{"a.jpg":{"auto_tags":[1],"face_scan":[1,2,1,[]]}}})");
  EXPECT_EQ(read_sidecar_face_scans(folder).value().size(), 1u);
  EXPECT_EQ(read_sidecar_auto_tags(folder).error().text, "The saved automatic tags have an invalid format.");

  write_file(sidecar_of(folder), "{broken");
  EXPECT_EQ(read_sidecar_face_scans(folder).error().text, "The sidecar JSON is corrupted.");
  // The entry reader has no way to report an error here: broken JSON looks the same to its caller
  // as a sidecar without annotations.
  EXPECT_TRUE(read_sidecar_entries(folder).empty());
  EXPECT_EQ(read_library_excluded(folder).error().text, "The sidecar JSON is corrupted.");

  // Valid JSON that is not an object counts as a sidecar without files, even though the array
  // contains the word "files".
  write_file(sidecar_of(folder), R"(["files"])");
  EXPECT_TRUE(read_sidecar_face_scans(folder).value().empty());
  EXPECT_TRUE(read_library_excluded(folder).value().empty());

  write_file(sidecar_of(folder),
             R"({"files":{"a.jpg":{"library_excluded":true},"b.jpg":{"library_excluded":1},"c.jpg":5}})");
  // Only a literal true excludes a file; the number 1 does not, and the entry that is no object is
  // passed over.
  EXPECT_EQ(read_library_excluded(folder).value(), (std::set<std::string>{"a.jpg"}));

  std::filesystem::remove(sidecar_of(folder));
  std::filesystem::create_directory(sidecar_of(folder));  // cannot be read as a file
  // The same unreadable path is an empty result for face scans but an error for automatic tags, so
  // callers cannot treat the two readers alike.
  EXPECT_TRUE(read_sidecar_face_scans(folder).value().empty());
  EXPECT_FALSE(read_sidecar_auto_tags(folder));
}

TEST_F(SidecarRecords, VeryLongListsReadAndWriteWhole) {
  const std::string folder = temp.path();
  // 100 faces of 512 numbers each make 51,200 values, all 0.25, which a float holds exactly, so
  // equality after reading back is a fair check.
  FaceScan scan{1, 2, 1, {}};
  for (int i = 0; i < 100; ++i) {
    scan.faces.push_back(
        FaceRecord{std::nullopt, std::nullopt, {0, 0, 1, 1}, std::vector<float>(512, 0.25f), false});
  }
  const std::vector<std::pair<std::string, FaceScan>> scans{{"a.jpg", scan}};
  ASSERT_TRUE(write_sidecar_face_scan(folder, scans));
  const std::vector<std::string> a{"a.jpg"};
  // Each tag is 100,000 letters and a digit. Every add rewrites the whole document, so the face
  // scan passes through five more rounds of reading and writing before it is compared.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(write_sidecar_tags(folder, a, std::string(100000, 'a' + i % 26) + std::to_string(i), true));
  EXPECT_EQ(read_sidecar_face_scans(folder).value().at(0).second, scan);
  EXPECT_EQ(read_sidecar_entries(folder).at(0).tags.size(), 5u);
}

}  // namespace
}  // namespace torvel
