// The sidecar document store: the exact written form, what is refused and left untouched, what
// survives an update, when a sidecar is deleted, its time, and the own-write registry.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "indexer/sidecar/annotation_writers.h"
#include "indexer/sidecar/sidecar_format.h"
#include "indexer/sidecar/sidecar_store.h"
#include "indexer/sidecar/sidecar_watch.h"
#include "indexer/sidecar/tests/sidecar_test_support.h"
#include "library/core/clock.h"

namespace torvel {
namespace {

using testing::EnglishLocale;
using testing::read_file;
using testing::sidecar_of;
using testing::write_file;

using SidecarStore = EnglishLocale;

// The braces select the iterator-range constructor of the vector: the iterators are pointers to
// const char*, which do not convert to a string, so they cannot be taken as two elements. An empty
// list gives an empty vector.
std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// Five writes to one folder build up a single document, each adding to what the earlier ones left.
// Members come out sorted by name at each level, two spaces per level, and there is no newline
// after the last brace. The version member appears although no writer was asked for it.
TEST_F(SidecarStore, WritersProduceTheDocumentedBytesExactly) {
  const std::string folder = temp.path();
  const std::vector<std::pair<std::string, std::uint8_t>> rating{{"IMG_0001.JPG", 4}};
  const std::vector<std::pair<std::string, std::uint16_t>> rotation{{"IMG_0001.JPG", 90}};
  ASSERT_TRUE(write_sidecar_rating(folder, rating));
  ASSERT_TRUE(write_sidecar_rotate(folder, rotation));
  ASSERT_TRUE(write_sidecar_tags(folder, names({"IMG_0001.JPG"}), "beach", true));
  ASSERT_TRUE(write_sidecar_tags(folder, names({"IMG_0001.JPG"}), "family", true));
  // A writer's result has two levels: the outer one says whether the update succeeded, the inner
  // one holds the sidecar's time in milliseconds, or nothing if no sidecar is left. The last
  // result is the one kept, because an earlier time may be out of date once the file is written
  // again.
  auto last = write_library_excluded(folder, names({"IMG_0002.JPG"}), true);
  ASSERT_TRUE(last);

  const std::string expected =
      "{\n"
      "  \"files\": {\n"
      "    \"IMG_0001.JPG\": {\n"
      "      \"rating\": 4,\n"
      "      \"rotate\": 90,\n"
      "      \"tags\": [\n"
      "        \"beach\",\n"
      "        \"family\"\n"
      "      ]\n"
      "    },\n"
      "    \"IMG_0002.JPG\": {\n"
      "      \"library_excluded\": true\n"
      "    }\n"
      "  },\n"
      "  \"version\": 1\n"
      "}";
  EXPECT_EQ(read_file(sidecar_of(folder)), expected);
  EXPECT_EQ(*last, sidecar_mtime_ms(folder));
  // Without this check, two absent times would satisfy the comparison above.
  EXPECT_TRUE(last->has_value());
  EXPECT_FALSE(std::filesystem::exists(folder + "/.lumora-desk.json.tmp"));
}

TEST(SidecarFormat, EscapesOnlyQuotesBackslashesAndControlsAndKeepsNumberKinds) {
  auto doc = parse_sidecar_text(
      "{\"s\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\xC3\xA9/\",\"i\":-3,\"u\":18446744073709551615,"
      "\"f\":0.5,\"w\":2.0,\"big\":-1.5e300,\"e\":[],\"o\":{}}");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(serialize_sidecar(*doc).value(),
            "{\n"
            "  \"big\": -1.5e300,\n"
            "  \"e\": [],\n"
            "  \"f\": 0.5,\n"
            "  \"i\": -3,\n"
            "  \"o\": {},\n"
            "  \"s\": \"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9/\",\n"
            "  \"u\": 18446744073709551615,\n"
            "  \"w\": 2.0\n"
            "}");
  // The compact form sorts members in the same way but drops all white space between tokens,
  // including the space in the input's array.
  EXPECT_EQ(compact_sidecar_json(*parse_sidecar_text("{\"b\":1,\"a\":[2, {\"d\":null}]}")).value(),
            "{\"a\":[2,{\"d\":null}],\"b\":1}");
}

// Every refused sidecar keeps its bytes, leaves no temporary file, and fails every writer the same
// way.
TEST_F(SidecarStore, RefusedSidecarsStayByteForByte) {
  // Brackets that balance make this well-formed JSON, so its 300 levels of nesting are the one
  // reason left to refuse it.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Case {
    const char* what;
    std::string bytes;
    const char* text;
  };
  // Three messages separate three stages: text that cannot be parsed, a parsed root or version
  // that is not accepted, and a files member that is not an object. The two large numbers fall on
  // different sides: 1e400 exceeds the range of a double and fails in parsing, while 1e300 parses
  // but is beyond any 64-bit integer, so the version has to be judged without narrowing it to one.
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{\"files\":{},\"version\":1}", "The sidecar JSON is corrupted."},
      {"invalid UTF-8", "{\"files\":{\"a\xFF\":{}},\"version\":1}", "The sidecar JSON is corrupted."},
      {"empty file", "", "The sidecar JSON is corrupted."},
      {"truncated", "{\"files\":{\"a.jpg\":{\"rating\":", "The sidecar JSON is corrupted."},
      {"two values", "{} {}", "The sidecar JSON is corrupted."},
      {"number out of range", "{\"files\":{},\"x\":1e400}", "The sidecar JSON is corrupted."},
      {"deep nesting", "{\"x\":" + deep + ",\"files\":{}}", "The sidecar JSON is corrupted."},
      {"array root", "[1,2]", "The sidecar has an invalid format."},
      {"newer version", "{\"files\":{},\"version\":2}", "The sidecar has an invalid format."},
      {"far newer version", "{\"files\":{},\"version\":1e300}", "The sidecar has an invalid format."},
      {"files a string", "{\"files\":\"x\",\"version\":1}", "The sidecar files entry is invalid."},
  };
  const std::vector<std::pair<std::string, std::uint8_t>> rating{{"a.jpg", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case name doubles as the folder name, so names must stay distinct for each case to start
    // in a folder of its own.
    const std::string folder = temp.sub(c.what);
    write_file(sidecar_of(folder), c.bytes);
    // The braces run the calls from left to right on the same file, so a change made by any of
    // them would show in the byte comparison below. The edit writer gets an empty list and must
    // still report the refusal: having no file to change does not excuse a bad sidecar. Clearing a
    // flag is refused just as setting one is.
    auto results = {
        write_sidecar_star(folder, names({"a.jpg"}), true).error(),
        write_sidecar_rating(folder, rating).error(),
        write_sidecar_edit(folder, names({})).error(),
        write_library_excluded(folder, names({"a.jpg"}), false).error(),
    };
    for (const SidecarError& error : results) EXPECT_EQ(error.text, c.text);
    EXPECT_EQ(read_file(sidecar_of(folder)), c.bytes);
    EXPECT_FALSE(std::filesystem::exists(folder + "/.lumora-desk.json.tmp"));
  }
}

// Covers what can stand at the sidecar's path or at its temporary path other than a regular file,
// and a folder that does not exist. Each part uses its own subfolder, so an earlier obstacle
// cannot affect a later one.
TEST_F(SidecarStore, UnreadableSidecarsAreNeverReplaced) {
  // A link in place of the sidecar is not followed, and its target keeps its content.
  const std::string linked = temp.sub("linked");
  write_file(temp.path() + "/target.json", "{\"files\":{},\"version\":1}");
  ASSERT_EQ(::symlink((temp.path() + "/target.json").c_str(), sidecar_of(linked).c_str()), 0);
  // The target holds a valid, empty sidecar, so the content gives no reason to refuse. The failure
  // comes from the link itself.
  EXPECT_FALSE(write_sidecar_star(linked, names({"a.jpg"}), true));
  EXPECT_EQ(read_file(temp.path() + "/target.json"), "{\"files\":{},\"version\":1}");

  // A folder in place of the sidecar.
  const std::string dir = temp.sub("dir");
  std::filesystem::create_directory(sidecar_of(dir));
  EXPECT_FALSE(write_sidecar_star(dir, names({"a.jpg"}), true));
  EXPECT_TRUE(std::filesystem::is_directory(sidecar_of(dir)));

  // A link planted under the temporary name is removed, not written through.
  const std::string planted = temp.sub("planted");
  write_file(temp.path() + "/victim", "keep");
  ASSERT_EQ(::symlink((temp.path() + "/victim").c_str(), (planted + "/.lumora-desk.json.tmp").c_str()), 0);
  // This write succeeds, unlike the two above: an obstacle under the temporary name can be cleared
  // away, whereas one in the sidecar's own place may be somebody's data.
  ASSERT_TRUE(write_sidecar_star(planted, names({"a.jpg"}), true));
  EXPECT_EQ(read_file(temp.path() + "/victim"), "keep");
  // Starring an unrated file is stored as a rating of 1, which is why the search is for a rating.
  EXPECT_TRUE(read_file(sidecar_of(planted))->find("\"rating\": 1") != std::string::npos);

  // A vanished folder fails and creates nothing.
  EXPECT_FALSE(write_sidecar_star(temp.path() + "/gone", names({"a.jpg"}), true));
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/gone"));
}

// Runs the writers in turn over a document with members they do not know, then compares parsed
// values rather than text, since rewriting changes the layout. The unknown array holds values that
// a careless round trip would damage: the largest unsigned 64-bit integer, a huge negative double,
// 0.1, and a string that begins with a NUL character and would be cut to nothing if handled as a C
// string.
TEST_F(SidecarStore, UnknownMembersSurviveEveryWriter) {
  const std::string folder = temp.path();
  write_file(sidecar_of(folder),
             "{\"zeta\":{\"deep\":[1,-2,18446744073709551615,-1.5e300,0.1,\"\\u0000\xE6\x97\xA5\"]},"
             "\"files\":{\"a.jpg\":{\"tags\":[\"t\"],\"rating\":2,\"x-note\":\"keep\",\"star\":true},"
             "\"b.jpg\":7,\"c.jpg\":{\"rotate\":90}},\"version\":1}");
  const auto original = parse_sidecar_text(*read_file(sidecar_of(folder))).value();

  const std::vector<std::pair<std::string, std::uint8_t>> rating{{"a.jpg", 5}, {"b.jpg", 1}};
  // A rotation is reduced to one turn before it is stored: 450 less 360 gives the 90 expected at
  // the end.
  const std::vector<std::pair<std::string, std::uint16_t>> rotation{{"a.jpg", 450}};
  // The inner braces build a JSON object, because the library reads a list of pairs that start
  // with a string as members. The value is therefore an object with crop set to 1, not an array.
  const std::vector<std::pair<std::string, nlohmann::json>> edits{{"a.jpg", {{"crop", 1}}}};
  // Clearing the star also removes a rating, as the pruning cases show with a rating of 2, so this
  // call comes before the one that sets the rating to 5. It names b.jpg as well, whose entry is a
  // number, and still has to succeed.
  ASSERT_TRUE(write_sidecar_star(folder, names({"a.jpg", "b.jpg"}), false));
  ASSERT_TRUE(write_sidecar_rating(folder, rating));
  ASSERT_TRUE(write_sidecar_rotate(folder, rotation));
  ASSERT_TRUE(write_sidecar_tags(folder, names({"a.jpg"}), "u", true));
  ASSERT_TRUE(write_sidecar_edit_entries(folder, edits));
  ASSERT_TRUE(write_library_excluded(folder, names({"a.jpg"}), true));

  const auto after = parse_sidecar_text(*read_file(sidecar_of(folder))).value();
  EXPECT_EQ(after["zeta"], original["zeta"]);
  EXPECT_EQ(after["files"]["b.jpg"], 7);  // a non-object entry is left alone
  EXPECT_EQ(after["files"]["c.jpg"], original["files"]["c.jpg"]);
  // Comparing the whole entry also proves what is gone: the old star member. Member order does not
  // matter in this comparison, but the order of the tags does, with the new tag after the existing
  // one.
  EXPECT_EQ(after["files"]["a.jpg"],
            nlohmann::json::parse(R"({"edit":{"crop":1},"library_excluded":true,"rating":5,"rotate":90,
                                      "tags":["t","u"],"x-note":"keep"})"));
}

// Each case clears the star of a.jpg and looks at what remains. In the first, the entry loses its
// rating and becomes empty, the empty entry is dropped, files becomes empty, and with nothing but
// version beside it the sidecar is deleted. A remaining entry or another root member keeps the
// file.
TEST_F(SidecarStore, PruningDeletesOnlyWhenNothingAnyoneWroteIsLeft) {
  struct Case {
    const char* what;
    const char* before;
    std::optional<std::string> after;  // none: the file is gone
  };
  // The kept files show that the update leaves version alone in a document that already exists: it
  // is not added where it was missing, and 1.0 is not rewritten as 1.
  const std::vector<Case> cases = {
      {"only version and an emptied entry", R"({"files":{"a.jpg":{"rating":2}},"version":1})", std::nullopt},
      {"an empty entry of another file", R"({"files":{"b.jpg":{}},"version":1})", std::nullopt},
      {"no version", R"({"files":{"a.jpg":{"rating":2}}})", std::nullopt},
      {"a third root member", R"({"files":{"a.jpg":{"rating":2}},"version":1,"x":0})",
       "{\n  \"files\": {},\n  \"version\": 1,\n  \"x\": 0\n}"},
      // Another program's member keeps the file even without `version`.
      {"a foreign member without version", R"({"files":{"a.jpg":{"rating":2}},"x":0})",
       "{\n  \"files\": {},\n  \"x\": 0\n}"},
      {"version 1 kept as written", R"({"files":{"a.jpg":{"rating":2},"b.jpg":{"rating":1}},"version":1.0})",
       "{\n  \"files\": {\n    \"b.jpg\": {\n      \"rating\": 1\n    }\n  },\n  \"version\": 1.0\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = temp.sub(c.what);
    write_file(sidecar_of(folder), c.before);
    auto result = write_sidecar_star(folder, names({"a.jpg"}), false);
    ASSERT_TRUE(result) << result.error().text;
    // Reading yields no value when the file cannot be opened, so this one comparison covers both
    // the expected text and the expected deletion.
    EXPECT_EQ(read_file(sidecar_of(folder)), c.after);
    // A deletion is a success without a time, so callers must test the inner value before using
    // it.
    EXPECT_EQ(result->has_value(), c.after.has_value());
  }
  // Nothing to keep and no sidecar: no file is created.
  const std::string empty = temp.sub("none");
  auto none = write_sidecar_star(empty, names({"a.jpg"}), false);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(std::filesystem::exists(sidecar_of(empty)));
}

// Strict mode differs from the annotation writers in two ways: it does not prune, so an empty
// document is written and kept, and it fails on an entry that is not an object instead of passing
// over it.
TEST_F(SidecarStore, StrictUpdatesKeepEmptyEntriesAndRefuseNonObjectEntries) {
  const std::string folder = temp.path();
  // With no names there is no entry for the callback to change, yet the sidecar is still created
  // with an empty files member.
  auto written = update_sidecar(folder, {}, SidecarUpdateMode::Strict, [](const std::string&, nlohmann::json&) {});
  ASSERT_TRUE(written);
  EXPECT_EQ(read_file(sidecar_of(folder)), "{\n  \"files\": {},\n  \"version\": 1\n}");

  const std::string bytes = R"({"files":{"a.jpg":{},"b.jpg":"x"},"version":1})";
  write_file(sidecar_of(folder), bytes);
  // The acceptable entry a.jpg is listed before the bad b.jpg. The byte comparison below proves
  // that the update is all or nothing, with no change to a.jpg left behind.
  auto refused = update_sidecar(folder, names({"a.jpg", "b.jpg"}), SidecarUpdateMode::Strict,
                                [](const std::string&, nlohmann::json& e) { e["k"] = 1; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "A sidecar file entry is invalid.");
  EXPECT_EQ(read_file(sidecar_of(folder)), bytes);
}

TEST_F(SidecarStore, ModificationTimeIsTruncatedToMillisecondsAndAbsentBefore1970) {
  const std::string folder = temp.path();
  EXPECT_EQ(sidecar_mtime_ms(folder), std::nullopt);
  write_file(sidecar_of(folder), "{}");
  struct Case {
    timespec time;
    std::optional<std::int64_t> ms;
  };
  // The first case is 1 s and 999,900,000 ns, or 1999.9 ms, which must give 1999 and not round up
  // to 2000. In the second, a single nanosecond past the second adds nothing. The third lies one
  // second before the epoch and gives no time at all.
  for (const Case& c :
       {Case{{1, 999900000}, 1999}, Case{{1700000000, 1}, 1700000000000}, Case{{-1, 0}, std::nullopt}}) {
    // The call takes the access time first and the modification time second. Both are set alike,
    // and the second is the one under test.
    const timespec times[2] = {c.time, c.time};
    if (::utimensat(AT_FDCWD, sidecar_of(folder).c_str(), times, 0) != 0) continue;  // file system refuses
    EXPECT_EQ(sidecar_mtime_ms(folder), c.ms) << c.time.tv_sec;
  }
}

// The registry takes its time from the fake clock, so the five-second limit can be tested to the
// nanosecond without waiting.
TEST_F(SidecarStore, OwnWritesAreRecognisedForFiveSecondsWhileUnchanged) {
  FakeClock clock;
  SidecarWriteRegistry registry(clock);
  const std::string path = sidecar_of(temp.path());
  write_file(path, "{}");
  EXPECT_FALSE(is_own_sidecar_write(registry, path));  // nothing registered
  registry.register_write(path);
  EXPECT_TRUE(is_own_sidecar_write(registry, path));
  EXPECT_TRUE(is_own_sidecar_write(registry, path));  // every report of one write
  EXPECT_FALSE(is_own_sidecar_write(registry, temp.path() + "/.lumora-desk.json.tmp"));
  clock.advance(std::chrono::seconds(5));
  EXPECT_TRUE(is_own_sidecar_write(registry, path));  // exactly 5 s still counts
  clock.advance(std::chrono::nanoseconds(1));
  EXPECT_FALSE(is_own_sidecar_write(registry, path));
  EXPECT_EQ(registry.size(), 0u);  // purged

  // The earlier registration has expired, so the path must be registered again. The content then
  // grows from 2 to 13 bytes, a difference that shows even if both writes fall on the same file
  // time.
  registry.register_write(path);
  write_file(path, "{\"changed\":1}");  // another program changed the size
  EXPECT_FALSE(is_own_sidecar_write(registry, path));
  // Registering again takes the changed file as the new known state, so the next refusal is due to
  // the removal alone.
  registry.register_write(path);
  std::filesystem::remove(path);
  EXPECT_FALSE(is_own_sidecar_write(registry, path));

  // The update cycle registers in the process-wide registry.
  ASSERT_TRUE(write_sidecar_star(temp.path(), names({"a.jpg"}), true));
  // The form without a registry asks the process-wide one. The local registry and its fake clock
  // play no part here.
  EXPECT_TRUE(is_own_sidecar_write(path));
}

// The undo of a folder's last annotation deletes its sidecar: that deletion is the program's own
// for as long as nobody puts a file back in its place.
TEST_F(SidecarStore, OwnDeletionIsRecognisedWhileTheSidecarStaysAbsent) {
  const std::string folder = temp.path();
  const std::string path = sidecar_of(folder);
  ASSERT_TRUE(write_sidecar_star(folder, names({"a.jpg"}), true));
  // Clearing the star empties the one entry, so this update ends by deleting the sidecar. What it
  // registers is the absence of the file, which is why the missing path below counts as an own
  // write here but not in the test above, where a present file had been registered.
  auto deleted = write_sidecar_star(folder, names({"a.jpg"}), false);
  ASSERT_TRUE(deleted);
  ASSERT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(is_own_sidecar_write(path));
  write_file(path, "{}");  // another program writes one
  EXPECT_FALSE(is_own_sidecar_write(path));
}

// Maps a changed path to the nearest folder that still exists, or to nothing if the change cannot
// matter to the library. For the deleted clip the search climbs past deeper and gone, neither of
// which exists, and stops at sub.
TEST_F(SidecarStore, ChangedPathsMapToTheFolderToRescan) {
  const std::string root = temp.path();
  const std::string sub = temp.sub("sub");
  // Just these two files exist. The other names in the table stand for deleted entries, which have
  // to be judged by name because nothing is left on disk to inspect.
  write_file(sub + "/photo.jpg", "x");
  write_file(sub + "/notes.txt", "x");
  struct Case {
    std::string path;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases = {
      {sub, sub},                                      // an existing folder
      {sub + "/photo.jpg", sub},                       // a new photo
      {sub + "/gone/deeper/clip.mp4", sub},            // a deleted video in a deleted folder
      {sub + "/notes.txt", std::nullopt},              // a text file, existing
      {sub + "/old.txt", std::nullopt},                // or deleted
      {sub + "/.lumora-desk.json", sub},               // a vanished sidecar
      {sub + "/.lumora-desk.json.tmp", std::nullopt},  // the temporary file
      {sub + "/removed-folder", sub},                  // a deleted folder without a dot
      {sub + "/.hidden", sub},                         // a leading dot is no extension
      {"relative/none.jpg", std::nullopt},             // no existing folder above
  };
  for (const Case& c : cases) EXPECT_EQ(watch_path_folder(c.path), c.folder) << c.path;
  EXPECT_EQ(watch_path_folder(root + "/x.jpg"), root);
}

}  // namespace
}  // namespace torvel
