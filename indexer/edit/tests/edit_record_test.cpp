// The edit record's read forms, their failures and the two written forms.
#include <gtest/gtest.h>

#include <cmath>

#include "indexer/edit/edit.h"

namespace torvel {
namespace {

// Serves as both input and expected output, so its keys stand in the order serialize_edit writes
// them and its numbers are spelled as the writer spells them (1.0, not 1). Reordering a key or
// shortening a number here breaks the equality checks although the record is the same.
constexpr const char* kFullDeclared =
    R"({"crop":[0.1,0.05,0.9,0.95],"contrast":[0.02,0.98],"color":[1.05,1.0,0.95],"fill":0.2,"highlights":0.1,)"
    R"("shadows":0.15,"temp":-0.3,"straighten":2.5,"effect":"tint","effect_color":[1.0,0.82,0.6],"saturation":0.25,)"
    R"("sharpen":0.4,"glow":0.3,"focus":{"kind":"grad","x":0.5,"y":0.4,"size":0.3,"amount":0.7,"color":[1.0,0.7,0.4]},)"
    R"("redeye":[[0.4123,0.3311,0.012,0.009]],"retouch":[[0.6,0.7,0.65,0.72,0.02]],"trim":[1.5,12.0]})";
// The same record with keys sorted by byte at both levels: inside focus, amount now comes before
// kind and size. A value changed in one constant has to change in the other too, and in the array
// form below.
constexpr const char* kFullStored =
    R"({"color":[1.05,1.0,0.95],"contrast":[0.02,0.98],"crop":[0.1,0.05,0.9,0.95],"effect":"tint",)"
    R"("effect_color":[1.0,0.82,0.6],"fill":0.2,"focus":{"amount":0.7,"color":[1.0,0.7,0.4],"kind":"grad",)"
    R"("size":0.3,"x":0.5,"y":0.4},"glow":0.3,"highlights":0.1,"redeye":[[0.4123,0.3311,0.012,0.009]],)"
    R"("retouch":[[0.6,0.7,0.65,0.72,0.02]],"saturation":0.25,"shadows":0.15,"sharpen":0.4,"straighten":2.5,)"
    R"("temp":-0.3,"trim":[1.5,12.0]})";

// Three ways in (text, parsed value, positional array) have to meet in one record. Comparing
// through serialize_edit means that a field swapped or dropped by one reader shows up as a text
// difference.
TEST(EditRecord, FullRecordRoundTripsThroughBothFormsAndBothReaders) {
  auto from_text = edit_params_from_json(kFullDeclared);
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(serialize_edit(*from_text), kFullDeclared);
  EXPECT_EQ(edit_stored_text(*from_text), kFullStored);

  // nlohmann::json keeps object keys sorted, so the declared order in the result can come only
  // from the writer, not from the input.
  auto from_value = edit_from_json_value(nlohmann::json::parse(kFullStored));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(serialize_edit(*from_value), kFullDeclared);

  // The array form of the same record: every field by position.
  auto from_array = edit_params_from_json(
      R"([[0.1,0.05,0.9,0.95],[0.02,0.98],[1.05,1,0.95],0.2,0.1,0.15,-0.3,2.5,"tint",[1,0.82,0.6],0.25,0.4,0.3,)"
      R"(["grad",0.5,0.4,0.3,0.7,[1,0.7,0.4]],[[0.4123,0.3311,0.012,0.009]],[[0.6,0.7,0.65,0.72,0.02]],[1.5,12]])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(serialize_edit(*from_array), kFullDeclared);
}

// Shows what the writer leaves out: zero numbers (also -0.0), absent optional fields and empty
// lists. A focus that is present is written in full, with "soft" and 0.5 filling the gaps, and
// unknown effect or kind names pass through unchanged.
TEST(EditRecord, ReadsAndWritesTheDeclaredForm) {
  struct Case {
    const char* text;
    const char* declared;
  };
  // In array form the position picks the field: three nulls skip crop, contrast and color, 0.5
  // lands in fill, and the missing tail keeps its defaults. Unknown keys are skipped whole, so the
  // repeated "a" inside "extra" is no error, while a repeated known field is refused in the next
  // test.
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {" \t\r\n{} \n", "{}"},
      {R"({"fill":0})", "{}"},
      {R"({"fill":-0.0})", "{}"},
      {R"({"fill":1})", R"({"fill":1.0})"},
      {R"({"crop":null})", "{}"},
      {R"({"extra":{"a":[1,2]},"fill":0.5})", R"({"fill":0.5})"},
      {R"({"extra":{"a":1,"a":2},"fill":0.5})", R"({"fill":0.5})"},
      {"[null,null,null,0.5]", R"({"fill":0.5})"},
      {R"({"focus":{}})", R"({"focus":{"kind":"soft","x":0.5,"y":0.5,"size":0.5,"amount":0.5}})"},
      {R"({"focus":["bw"]})", R"({"focus":{"kind":"bw","x":0.5,"y":0.5,"size":0.5,"amount":0.5}})"},
      {R"({"focus":null})", "{}"},
      {R"({"effect":"unknown","focus":{"kind":"spiral"}})",
       R"({"effect":"unknown","focus":{"kind":"spiral","x":0.5,"y":0.5,"size":0.5,"amount":0.5}})"},
      {R"({"redeye":[],"retouch":[]})", "{}"},
      {R"({"temp":1e-7,"straighten":12345678901234567890})",
       R"({"temp":1e-7,"straighten":1.2345678901234567e19})"},
  };
  for (const Case& c : cases) {
    auto e = edit_params_from_json(c.text);
    ASSERT_TRUE(e) << c.text << ": " << e.error();
    EXPECT_EQ(serialize_edit(*e), c.declared) << c.text;
  }
}

// Null is accepted for an optional field such as crop, as the test above shows, but refused for
// plain numbers and for the lists redeye and retouch's kind of field.
TEST(EditRecord, RefusesWrongTypesLengthsAndRepeatsWithTheReadersWording) {
  struct Case {
    const char* text;
    // Compared as a prefix, so whatever the reader adds after this wording is not pinned.
    const char* message_start;
  };
  // Lengths are reported as found: three crop values give "invalid length 3". The record has 17
  // positions, so the array of 18 is one too long, and focus has six, so its seventh element is
  // refused while the null colour before it is accepted.
  const Case cases[] = {
      {"null", "invalid type: null, expected struct Edit"},
      {R"("x")", "invalid type: string \"x\", expected struct Edit"},
      {R"({"fill":null})", "invalid type: null, expected f64"},
      {R"({"fill":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"redeye":null})", "invalid type: null, expected a sequence"},
      {R"({"crop":[0,0,1]})", "invalid length 3, expected an array of length 4"},
      {R"({"crop":[0,0,1,1,1]})", "invalid length 5, expected fewer elements in array"},
      {R"({"crop":{}})", "invalid type: map, expected an array of length 4"},
      {R"({"trim":[1]})", "invalid length 1, expected an array of length 2"},
      {R"({"color":[1,1]})", "invalid length 2, expected an array of length 3"},
      {R"({"retouch":[[1,2,3,4]]})", "invalid length 4, expected an array of length 5"},
      {R"({"crop":[0,0,true,1]})", "invalid type: boolean `true`, expected f64"},
      {R"({"effect":5})", "invalid type: integer `5`, expected a string"},
      {R"({"focus":3.5})", "invalid type: floating point `3.5`, expected struct Focus"},
      {R"({"focus":{"kind":null}})", "invalid type: null, expected a string"},
      {R"({"focus":["soft",1,1,1,1,null,7]})", "invalid length 7, expected fewer elements in array"},
      {"[null,null,null,0,0,0,0,0,null,null,0,0,0,null,[],[],null,1]",
       "invalid length 18, expected fewer elements in array"},
      {R"({"fill":0.2,"fill":0.3})", "duplicate field `fill`"},
      {R"({"focus":{"x":0.2,"x":0.3}})", "duplicate field `x`"},
      {R"({"fill":1e400})", "number out of range"},
  };
  for (const Case& c : cases) {
    auto e = edit_params_from_json(c.text);
    ASSERT_FALSE(e) << c.text;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // starts-with check.
    EXPECT_EQ(e.error().rfind(c.message_start, 0), 0u) << c.text << " gave " << e.error();
  }
  // Malformed JSON and anything after the value fail with the parser's own text.
  for (const char* bad : {"{} x", "{}{}", "{", "", R"({"fill":})"}) {
    // Trailing text is an error here, whereas the trailing spaces and newline in the reading test
    // are accepted.
    auto e = edit_params_from_json(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_NE(e.error().find("line"), std::string::npos) << e.error();
  }
}

TEST(EditRecord, StoredFormListsKeysInByteOrderAndNeverCarriesNonFiniteNumbers) {
  auto e = edit_params_from_json(R"({"fill":0.3,"crop":[0,0,0.5,1]})");
  ASSERT_TRUE(e);
  EXPECT_EQ(edit_stored_text(*e), R"({"crop":[0.0,0.0,0.5,1.0],"fill":0.3})");
  EXPECT_EQ(edit_stored_text(Edit{}), "{}");

  // Built in memory because JSON has no spelling for NaN or infinity, and the reader refuses an
  // overflowing 1e400.
  Edit odd;
  odd.fill = std::nan("");
  odd.crop = std::array<double, 4>{0, INFINITY, 1, 1};
  // A non-finite number becomes null in its own place, leaving the other crop values alone. NaN
  // does not count as the zero that is left out, so fill is still written.
  EXPECT_EQ(serialize_edit(odd), R"({"crop":[0.0,null,1.0,1.0],"fill":null})");
  EXPECT_EQ(edit_stored_text(odd), R"({"crop":[0.0,null,1.0,1.0],"fill":null})");
}

// One list may mix object and array elements. The writer turns them all into the object form, with
// a neutral record as {}.
TEST(EditRecord, ListsReadEitherFormAndWriteDeclaredOrder) {
  auto list = edit_list_from_json(R"([{},[null,null,null,0.5],{"glow":1}])");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(edit_list_to_json(*list), R"([{},{"fill":0.5},{"glow":1.0}])");
  EXPECT_EQ(edit_list_to_json({}), "[]");
  // A lone record is not taken as a list of one, and one bad element fails the whole list.
  EXPECT_FALSE(edit_list_from_json(R"({"fill":1})"));
  EXPECT_FALSE(edit_list_from_json(R"([{"fill":1,"fill":2}])"));

  auto not_list = edit_list_from_json_value(nlohmann::json::object());
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error(), "invalid type: map, expected a sequence");
}

// The object form takes its keys in any order and skips unknown ones, while the reply puts past
// first. The array form needs exactly two lists, with different wording for too few and too many.
TEST(EditRecord, HistoryArgumentTakesObjectOrPairAndNamesWhatIsMissing) {
  struct Case {
    const char* json;
    const char* result;  // the history reply, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"[[],[]]", R"({"past":[],"future":[]})", true},
      {R"([[{"fill":1}],[{}]])", R"({"past":[{"fill":1.0}],"future":[{}]})", true},
      {R"({"future":[{"glow":0.5}],"past":[],"other":7})", R"({"past":[],"future":[{"glow":0.5}]})", true},
      {"[[]]", "invalid length 1, expected struct EditHistory with 2 elements", false},
      {"[[],[],[]]", "invalid length 3, expected fewer elements in array", false},
      {R"({"past":[]})", "missing field `future`", false},
      {R"({"past":{},"future":[]})", "invalid type: map, expected a sequence", false},
      {"7", "invalid type: integer `7`, expected struct EditHistory", false},
  };
  for (const Case& c : cases) {
    auto h = edit_history_from_json_value(nlohmann::json::parse(c.json));
    ASSERT_EQ(h.has_value(), c.ok) << c.json;
    // The assertion above has already matched success with c.ok, so the chosen branch reads the
    // side of the result that is filled.
    EXPECT_EQ(c.ok ? edit_history_to_json(*h) : h.error(), c.result) << c.json;
  }
}

}  // namespace
}  // namespace torvel
