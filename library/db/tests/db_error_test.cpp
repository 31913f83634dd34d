// The texts of DbError: the causes a user can act on in the user's language, the engine's other
// messages as the engine gives them.
#include "library/db/db_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "library/i18n/i18n.h"

namespace torvel {
namespace {

TEST(DbErrorText, NamesTheCausesAUserCanActOnInTheLanguageOfTheMoment) {
  const struct {
    int code;
    const char* en;
    const char* ja;
  } cases[] = {
      {SQLITE_READONLY, "The database file is read-only, so the changes could not be saved.",
       "データベースのファイルが読み取り専用のため、変更を保存できません"},
      {SQLITE_READONLY_DBMOVED, "The database file is read-only, so the changes could not be saved.",
       "データベースのファイルが読み取り専用のため、変更を保存できません"},
      {SQLITE_FULL, "The disk is full, so the changes could not be saved.",
       "ディスクの空き容量が足りないため、変更を保存できません"},
      {SQLITE_BUSY, "The database is in use by another task. Try again in a moment.",
       "データベースが別の処理で使用中です。しばらくしてから再試行してください"},
      {SQLITE_LOCKED_SHAREDCACHE, "The database is in use by another task. Try again in a moment.",
       "データベースが別の処理で使用中です。しばらくしてから再試行してください"},
      {SQLITE_CORRUPT, "engine words", "engine words"},
  };
  const std::uint8_t saved = locale_flag.load();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const DbError error = DbError::sqlite(c.code, "engine words");
    ASSERT_TRUE(set_locale("en"));
    EXPECT_EQ(error.text(), c.en);
    ASSERT_TRUE(set_locale("ja"));
    EXPECT_EQ(error.text(), c.ja);
    EXPECT_EQ(error.message, "engine words");
  }
  // A migration's description is the program's record of the failing step, not an engine cause.
  EXPECT_EQ(DbError::migration("step 3 failed", SQLITE_FULL).text(), "step 3 failed");
  EXPECT_EQ(DbError::writer_lock_poisoned().text(), kWriterLockPoisonedText);
  locale_flag.store(saved);
}

}  // namespace
}  // namespace torvel
