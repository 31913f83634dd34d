// The message catalogue, translate_message's placeholder rules and the process-wide locale.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "library/i18n/i18n.h"
#include "library/i18n/messages_ja_en.h"

namespace torvel {
namespace {

// Placeholder names of a template, read the way translate_message reads them.
std::set<std::string> placeholders(std::string_view text) {
  // A set drops order and repeats, so a translation may name its placeholders in another order
  // than its counterpart.
  std::set<std::string> names;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    // An unclosed brace ends the scan, as it ends the filling: "a {x} b {y c" gives only x.
    if (close == std::string_view::npos) break;
    names.emplace(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return names;
}

// Fills a table from one document alone, so a test can tell which document a key came from. It
// returns a value, so it uses EXPECT_TRUE: the ASSERT macros work only in functions returning
// void.
MessageTable load_document(std::string_view document) {
  MessageTable table;
  const auto loaded = load_message_json(table, document);
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  return table;
}

// Restores the process-wide locale after a test that changes it.
class LocaleGuard {
 public:
  LocaleGuard() : saved_(locale_flag.load()) {}
  // Runs even when an ASSERT leaves the test early. Storing the raw number also restores values
  // that set_locale could not set.
  ~LocaleGuard() { locale_flag.store(saved_); }

 private:
  std::uint8_t saved_;
};

TEST(MessageCatalogue, EveryKeyHasBothLanguagesWithTheSamePlaceholders) {
  // The documents are loaded apart because init_message_table merges them by key, which would hide
  // a key present in both.
  const MessageTable general = load_document(general_message_document());
  const MessageTable auto_tag = load_document(auto_tag_message_document());
  // Both totals count distinct keys, and adding or removing a message means changing the number
  // here.
  EXPECT_EQ(general.size(), 178u);
  EXPECT_EQ(auto_tag.size(), 35u);

  for (const auto* table : {&general, &auto_tag}) {
    for (const auto& [key, texts] : *table) {
      SCOPED_TRACE(key);
      // Two texts, one "ja" and one "en", leave no room for a third locale. These are ASSERTs
      // because at() below throws when a text is absent.
      ASSERT_EQ(texts.size(), 2u);
      ASSERT_TRUE(texts.contains("ja"));
      ASSERT_TRUE(texts.contains("en"));
      EXPECT_FALSE(texts.at("ja").empty());
      EXPECT_FALSE(texts.at("en").empty());
      EXPECT_EQ(placeholders(texts.at("ja")), placeholders(texts.at("en")));
    }
  }
  // With the key families kept apart, the document merged second cannot replace a text of the
  // first.
  for (const auto& [key, texts] : general) {
    EXPECT_FALSE(key.starts_with("autoTags.")) << key;
    EXPECT_FALSE(auto_tag.contains(key)) << key;
  }
  for (const auto& [key, texts] : auto_tag) EXPECT_TRUE(key.starts_with("autoTags.")) << key;
}

// The program runs on the Linux desktop: its texts name the file manager, the desktop's trash and
// the system's swap, never a facility of another system.
TEST(MessageCatalogue, NamesTheLinuxDesktopsFacilities) {
  const std::vector<std::string_view> foreign = {"Explorer",    "エクスプローラー", "Windows",
                                                 "Recycle Bin", "paging file",      "ページファイル",
                                                 "ページング",  "仮想メモリ",       "DirectML"};
  for (const std::string_view document : {general_message_document(), auto_tag_message_document()}) {
    // The returned table is itself the range expression, so it lives until the loop ends.
    for (const auto& [key, texts] : load_document(document)) {
      if (key == "face.directml_missing") continue;  // the provider's own name, never raised on Linux
      for (const auto& [locale, text] : texts) {
        for (const std::string_view word : foreign) {
          // Only the texts are searched, so a key such as app.explorer_open_failed may keep its
          // name. The search is case-sensitive: "explorer" in lower case would pass.
          EXPECT_EQ(text.find(word), std::string::npos) << key << " (" << locale << ") names " << word;
        }
      }
    }
  }
  // The search above shows only which words are absent; these cases pin the wording that stands in
  // their place.
  const struct {
    const char* key;
    const char* ja;
    const char* en;
  } cases[] = {
      {"app.explorer_open_failed", "ファイルマネージャーを開けませんでした", "Could not open the file manager."},
      {"duplicates.failure_after_trash",
       "デスクトップのごみ箱への移動は完了しましたが、ライブラリ情報を更新できませんでした。"
       "ライブラリを再読み込みしてください。",
       "The item was moved to the desktop trash, but the library could not be updated. Refresh the library."},
      {"autoTags.memoryError",
       "メモリまたはスワップ領域が不足しています。他のアプリを閉じるか、システムのスワップ領域を増やしてから再試行して"
       "ください",
       "Memory or swap space is low. Close other apps or add swap space to the system, and try again"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate_message("ja", c.key), c.ja);
    EXPECT_EQ(translate_message("en", c.key), c.en);
  }
}

// Japanese spells "folder" one way: フォルダー, never フォルダ alone.
TEST(MessageCatalogue, JapaneseSpellsFolderWithItsLongVowel) {
  const std::string short_form = "フォルダ";
  const std::string long_form = "フォルダー";
  for (const std::string_view document : {general_message_document(), auto_tag_message_document()}) {
    for (const auto& [key, texts] : load_document(document)) {
      const std::string& text = texts.at("ja");
      // The short form is the start of the long one, so each hit must go on into the long form. A
      // hit at the very end of the text leaves compare fewer bytes than long_form has, which makes
      // them unequal and fails as it should. Stepping by one byte is enough, since a UTF-8
      // character never matches from its middle.
      for (std::size_t at = text.find(short_form); at != std::string::npos; at = text.find(short_form, at + 1)) {
        EXPECT_EQ(text.compare(at, long_form.size(), long_form), 0) << key << ": " << text;
      }
    }
  }
  EXPECT_EQ(translate_message("ja", "app.folder_missing"), "フォルダーが見つかりません");
}

TEST(MessageCatalogue, KeysWithParametersNameExactlyThose) {
  const struct {
    const char* key;
    std::set<std::string> names;
  } cases[] = {
      {"options.unsupported_schema", {"version"}},
      {"options.load_failed", {"error"}},
      {"app.thumbnail_labels_limit_exceeded", {"max"}},
      {"app.shutdown_failed", {}},
      {"app.scan_regular", {"reason"}},
      {"indexer.edit_restore_failed", {"path", "error"}},
      {"fastIndex.helperStartFailed", {"message"}},
      {"shell.comInitFailed", {"result"}},
      {"app.auto_tag_save_partial_failed", {"dir"}},
      {"autoTags.scanningPhoto", {"id"}},
      {"autoTags.searchComplete", {"count"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    for (const char* locale : {"ja", "en"}) {
      // No parameters are passed, so the placeholders stay in the text and can be read out of it.
      const std::string text = translate_message(locale, c.key);
      // A missing message comes back as its key, which has no braces. Without this check,
      // app.shutdown_failed, which expects no names, would pass even if it were gone from the
      // catalogue.
      EXPECT_NE(text, c.key);
      EXPECT_EQ(placeholders(text), c.names);
    }
  }
}

TEST(FillMessageTemplate, FollowsThePlaceholderRules) {
  // In "{{x}}" the name runs from the first "{" to the first "}" and so is "{x". Given only x,
  // nothing matches and the text stays whole; given a parameter named "{x", the match is replaced
  // and the last "}" is left over, hence "1}".
  const struct {
    const char* name;
    const char* tpl;
    MessageParams params;
    const char* expected;
  } cases[] = {
      {"no placeholder", "plain text", {{"x", "1"}}, "plain text"},
      {"one filled", "a {x} b", {{"x", "1"}}, "a 1 b"},
      {"missing parameter kept", "{x} and {y}", {{"x", "1"}}, "1 and {y}"},
      {"doubled braces unchanged", "{{x}}", {{"x", "1"}}, "{{x}}"},
      {"name holding a brace", "{{x}}", {{"{x", "1"}}, "1}"},
      {"unclosed brace keeps the tail", "a {x} b {y c", {{"x", "1"}, {"y", "2"}}, "a 1 b {y c"},
      {"empty braces need an empty name", "[{}]", {{"x", "1"}}, "[{}]"},
      {"empty braces with an empty name", "[{}]", {{"", "e"}}, "[e]"},
      {"first of two same names wins", "{x}", {{"x", "first"}, {"x", "second"}}, "first"},
      {"value not scanned again", "{x}", {{"x", "{y}"}, {"y", "no"}}, "{y}"},
      {"names are case-sensitive", "{X}", {{"x", "1"}}, "{X}"},
      {"unused parameter ignored", "done", {{"unused", "1"}}, "done"},
      {"lone closing brace", "a } b", {}, "a } b"},
      {"repeated placeholder", "{x}-{x}", {{"x", "7"}}, "7-7"},
      {"multi-byte text around", "写真 {id} を", {{"id", "12"}}, "写真 12 を"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_message_template(c.tpl, c.params), c.expected) << c.name;
  }
}

TEST(TranslateMessage, FillsCatalogueTexts) {
  EXPECT_EQ(translate_message("en", "options.load_failed", {{"error", "disk full"}}),
            "Could not load settings. Using defaults: disk full");
  EXPECT_EQ(translate_message("ja", "options.load_failed", {{"error", "disk full"}}),
            "設定を読み込めませんでした。既定値で表示します: disk full");
  EXPECT_EQ(translate_message("en", "app.thumbnail_labels_limit_exceeded", {{"max", "512"}}),
            "You can request up to 512 thumbnail labels at once.");
  // Two placeholders, only the first given: the second stays as written.
  EXPECT_EQ(translate_message("en", "indexer.edit_restore_failed", {{"path", "/photos/a"}}),
            "The database update failed, and the previous edits could not be restored from the "
            "sidecar. A rescan is needed (/photos/a): {error}");
  // A value that looks like a placeholder is inserted as it is.
  EXPECT_EQ(translate_message("en", "app.scan_failed", {{"error", "{error}"}, {"error", "x"}}),
            "Scan failed: {error}");
  // This text has no placeholder, so the given error does not appear in it.
  EXPECT_EQ(translate_message("en", "app.shutdown_failed", {{"error", "a; b"}}),
            "Could not finish preparing to close. Please try again.");
  // These are the separators join_message_list puts between items; the English one includes its
  // trailing space.
  EXPECT_EQ(translate_message("ja", "common.list_separator"), "、");
  EXPECT_EQ(translate_message("en", "common.list_separator"), ", ");
}

TEST(TranslateMessage, UnsupportedLocaleOrUnknownKeyReturnsTheKey) {
  // Codes must match byte for byte: another case, a region part, an empty code and a longer word
  // that starts with "ja" all give the key back.
  for (const char* locale : {"fr", "EN", "Ja", "", "ja-JP", "en_US", "jap"}) {
    EXPECT_EQ(translate_message(locale, "options.invalid_locale"), "options.invalid_locale")
        << '"' << locale << '"';
  }
  for (const char* locale : {"ja", "en"}) {
    EXPECT_EQ(translate_message(locale, "options.no_such_key"), "options.no_such_key");
    // An empty key is treated as any unknown one, and returning the key then means an empty text.
    EXPECT_EQ(translate_message(locale, ""), "");
  }
}

TEST(JoinMessageList, UsesTheSeparatorOfTheLocale) {
  // The separator goes only between items: three items take two, one item takes none, and an empty
  // list gives an empty text.
  EXPECT_EQ(join_message_list("ja", {"/a", "/b", "/c"}), "/a、/b、/c");
  EXPECT_EQ(join_message_list("en", {"/a", "/b"}), "/a, /b");
  EXPECT_EQ(join_message_list("en", {"/only"}), "/only");
  EXPECT_EQ(join_message_list("en", {}), "");
}

TEST(Locale, SetLocaleSwitchesTheLanguageOfLaterMessages) {
  // Declared before the first set_locale, so the language is restored for later tests in the same
  // process even if an ASSERT ends this one.
  LocaleGuard guard;
  ASSERT_TRUE(set_locale("ja").has_value());
  EXPECT_EQ(locale_flag.load(), kLocaleJa);
  EXPECT_EQ(current_locale(), "ja");
  EXPECT_EQ(translate_message(current_locale(), "app.shutdown_in_progress"), "アプリ終了の準備中です");

  ASSERT_TRUE(set_locale("en").has_value());
  EXPECT_EQ(locale_flag.load(), kLocaleEn);
  EXPECT_EQ(current_locale(), "en");
  // The same key as above now gives the other language, although the table was built before the
  // switch: it holds both languages, and the locale only chooses between them.
  EXPECT_EQ(translate_message(current_locale(), "app.shutdown_in_progress"), "The app is preparing to close.");
}

TEST(Locale, UnsupportedCodeFailsAndKeepsTheLanguage) {
  LocaleGuard guard;
  // English is set first because Japanese is the starting value; a failed call that fell back to
  // the default would then show.
  ASSERT_TRUE(set_locale("en").has_value());
  // "e" and "eng" would slip through a comparison that looked only at a shared beginning.
  for (const char* locale : {"en-GB", "ja-JP", "EN", "JA", "", "e", "eng", "fr"}) {
    const auto result = set_locale(locale);
    ASSERT_FALSE(result.has_value()) << '"' << locale << '"';
    EXPECT_EQ(result.error(), UnsupportedLocale{});
    EXPECT_EQ(current_locale(), "en");
  }
  EXPECT_EQ(to_string(UnsupportedLocale{}), "UnsupportedLocale");
}

TEST(Locale, AnyFlagOtherThanEnglishReadsAsJapanese) {
  LocaleGuard guard;
  // Stored directly, since set_locale only ever writes 0 or 1. current_locale compares with
  // kLocaleEn alone, so 7 reads as "ja".
  locale_flag.store(7);
  EXPECT_EQ(current_locale(), "ja");
}

TEST(LoadMessageJson, BadDocumentsGiveTheStopTexts) {
  // The cases follow the order of the loader's checks: text that does not parse (empty, unclosed,
  // or followed by more text), then a root that is no object, an entry that is no object, and a
  // value that is no string.
  const struct {
    const char* document;
    const char* expected;
  } cases[] = {
      {"", "localization JSON must be valid"},
      {"{\"a.b\": {\"ja\": \"x\"}", "localization JSON must be valid"},
      {"{\"a.b\": {\"ja\": \"x\"}} trailing", "localization JSON must be valid"},
      {"[]", "localization root must be an object"},
      {"\"text\"", "localization root must be an object"},
      {"{\"a.b\": \"x\"}", "localization entry must be an object"},
      {"{\"a.b\": null}", "localization entry must be an object"},
      {"{\"a.b\": {\"ja\": 1}}", "localization values must be strings"},
      {"{\"a.b\": {\"ja\": \"x\", \"en\": null}}", "localization values must be strings"},
      {"{\"a.b\": {\"ja\": [\"x\"]}}", "localization values must be strings"},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, because a failed load may leave entries behind: {"a.b": {"ja":
    // 1}} has already created the key a.b when its value is refused.
    MessageTable table;
    const auto loaded = load_message_json(table, c.document);
    ASSERT_FALSE(loaded.has_value()) << c.document;
    EXPECT_EQ(loaded.error(), c.expected) << c.document;
  }
}

TEST(LoadMessageJson, LaterDocumentsReplaceTextsAndKeepOtherLocales) {
  // Both loads go into this one table, since merging is what is under test.
  MessageTable table;
  ASSERT_TRUE(load_message_json(table, R"({"a.b": {"ja": "一", "en": "one"}, "a.empty": {}})"));
  // Texts are replaced one locale at a time inside the existing entry: "ja" changes, "fr" is
  // added, and "en" survives from the first document.
  ASSERT_TRUE(load_message_json(table, R"({"a.b": {"ja": "二", "fr": "deux"}, "c.d": {"en": "x"}})"));

  ASSERT_TRUE(table.contains("a.empty"));  // an entry without members still creates the key
  EXPECT_TRUE(table.at("a.empty").empty());
  const LocaleTexts& ab = table.at("a.b");
  EXPECT_EQ(ab.at("ja"), "二");
  EXPECT_EQ(ab.at("en"), "one");
  EXPECT_EQ(ab.at("fr"), "deux");  // stored as it stands, though never looked up
  EXPECT_EQ(table.at("c.d").at("en"), "x");
}

}  // namespace
}  // namespace torvel
