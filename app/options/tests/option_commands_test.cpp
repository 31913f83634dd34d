// The option commands on a library directory of their own.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/options/option_commands.h"
#include "app/options/options_service.h"
#include "app/startup/startup.h"
#include "library/i18n/i18n.h"
#include "library/options/enabled_formats.h"
#include "library/options/options_store.h"
#include "platform/shell/headless_shell.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Runs the option commands against an AppState built on a temporary directory, one per test. The
// rescan and face hooks are replaced by recorders and the headless shell records events, so a test
// can check side effects as well as the returned record. Tests prepare the state by writing
// through its locks, call a command, then compare memory, options.db and the recordings. Poisoning
// a lock comes last in a test, because the helpers read through the same locks.
class OptionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locale is shared by the whole process and set_app_options switches it, so it is set here
    // and put back in TearDown; the expected error texts depend on it.
    ASSERT_TRUE(set_locale("ja"));
    // Process id and test name together keep parallel runs and neighbouring tests out of each
    // other's directories.
    dir_ = fs::temp_directory_path() / ("torvel-options-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    StartupInputs inputs;
    inputs.library_dir = dir_;
    inputs.options = default_app_options();
    inputs.startup_warning = "load warning";
    state_ = build_app_state(inputs, &shell_, [](const char*) { return false; });
    // Installed after build_app_state, since the options service to hook into exists only from
    // then on.
    state_->options->queue_format_rescans = [this](const std::optional<std::string>& exclude) {
      rescans_.push_back(exclude.value_or("<none>"));
    };
    state_->options->apply_face_options = [this](const AppOptions& o) {
      faces_.push_back(o.face_group_threshold);
    };
  }
  void TearDown() override {
    set_locale("ja");
    fs::remove_all(dir_);
  }
  // Dereferences the guard unchecked, so it may be used only while the lock is not poisoned; the
  // same goes for warning().
  AppOptions current() { return **state_->options->current.lock(); }
  std::optional<std::string> warning() { return **state_->options->startup_warning.lock(); }

  fs::path dir_;
  // Declared before state_, so it is destroyed after it: the state was given a pointer to this
  // shell.
  HeadlessShell shell_;
  std::shared_ptr<AppState> state_;
  std::vector<std::string> rescans_;
  std::vector<int> faces_;
};

// Goes through all four combinations of the two setup flags and compares the entire reply text,
// which also pins the key order and the compact form.
TEST_F(OptionCommands, GetAppOptionsReportsRecordWarningAndSetupFlag) {
  struct Case {
    bool started, completed, expected;
  } cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    AppOptions o = default_app_options();
    o.setup_started = c.started;
    o.setup_completed = c.completed;
    **state_->options->current.lock() = o;
    EXPECT_EQ(get_app_options_reply(*state_),
              "{\"options\":" + serialize_app_options(o) + ",\"warning\":\"load warning\"," +
                  "\"setup_explicitly_completed\":" + (c.expected ? "true" : "false") + "}");
  }
  // Poisoned locks give the defaults and a null warning, and are not an error.
  state_->options->current.lock()->poison();
  state_->options->startup_warning.lock()->poison();
  // The last case left both setup flags true in the record, so the false here shows that the
  // defaults were used.
  EXPECT_EQ(get_app_options_reply(*state_), "{\"options\":" + serialize_app_options(default_app_options()) +
                                                ",\"warning\":null,\"setup_explicitly_completed\":false}");
}

TEST_F(OptionCommands, SetAppOptionsAppliesEverythingAndRescansOnlyOnFormatChanges) {
  AppOptions next = default_app_options();
  next.locale = "en";
  next.detect_duplicates = false;
  next.face_group_threshold = 60;
  next.formats.tiff = false;
  next.formats.tiff_ext = false;  // both off with their group: the enabled list changes once
  // The excluded root is expected to reach the rescan hook unchanged; filtering the roots is not
  // part of this call.
  auto saved = set_app_options(*state_, next, false, std::string("/photos"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, next);
  EXPECT_EQ(current(), next);
  EXPECT_EQ(current_locale(), "en");
  EXPECT_EQ(**state_->options->enabled_formats->lock(), enabled_extensions(next));
  EXPECT_FALSE(state_->options->detect_duplicates->load());
  EXPECT_EQ(warning(), std::nullopt);
  EXPECT_EQ(faces_, (std::vector<int>{60}));
  EXPECT_EQ(rescans_, (std::vector<std::string>{"/photos"}));
  // Reads the file back, which proves that the record was written and not just replaced in memory.
  EXPECT_EQ(*load_app_options(dir_ / "options.db"), next);

  // Same enabled list (tiff_ext toggled while tiff is off): no rescan; deferred: no rescan either.
  next.formats.tiff_ext = true;
  ASSERT_TRUE(set_app_options(*state_, next, false, std::nullopt));
  next.formats.mp4 = false;
  ASSERT_TRUE(set_app_options(*state_, next, true, std::nullopt));
  // The one entry comes from the first save; neither of the two later saves added another.
  EXPECT_EQ(rescans_.size(), 1u);
  // Three successful saves give three events, whether or not a rescan was queued.
  EXPECT_EQ(shell_.events(), (std::vector<RecordedEvent>(3, RecordedEvent{"people-changed", "true"})));
}

// Each refusal has a different cause: an invalid locale, the shutdown flag, an unsupported label
// and finally a poisoned lock. The checks in between confirm that record, warning, file and
// recordings are untouched.
TEST_F(OptionCommands, RefusedSavesChangeNothing) {
  AppOptions french = default_app_options();
  french.locale = "fr";
  EXPECT_EQ(set_app_options(*state_, french, false, std::nullopt).error(),
            translate_message("ja", "options.invalid_locale"));
  state_->shutdown->accepting_scan_requests.store(false);
  // The default record is valid, so this error can come only from the shutdown flag.
  EXPECT_EQ(set_app_options(*state_, default_app_options(), true, std::nullopt).error(),
            translate_message("ja", "app.shutdown_in_progress"));
  // Labels are case-sensitive: "tags" is accepted elsewhere, "Tags" is not. The shutdown flag is
  // still off here, yet the label error is the one reported.
  EXPECT_EQ(set_thumbnail_label(*state_, "Tags").error(),
            translate_message("ja", "options.unsupported_thumbnail_label"));
  EXPECT_EQ(set_thumbnail_label(*state_, "").error(),
            translate_message("ja", "options.unsupported_thumbnail_label"));
  // The directory started empty and no save got through, so the file must not exist at all.
  EXPECT_FALSE(fs::exists(dir_ / "options.db"));
  EXPECT_EQ(current(), default_app_options());
  EXPECT_EQ(warning(), "load warning");
  EXPECT_TRUE(shell_.events().empty());
  EXPECT_TRUE(rescans_.empty());

  state_->options->current.lock()->poison();
  EXPECT_EQ(set_media_sort(*state_, MediaSort::size, true).error(), kPoisonedLockText);
  // Scan requests are accepted again so that the call gets past the shutdown check and reaches the
  // poisoned lock.
  state_->shutdown->accepting_scan_requests.store(true);
  EXPECT_EQ(set_app_options(*state_, default_app_options(), true, std::nullopt).error(), kPoisonedLockText);
}

TEST_F(OptionCommands, MenuCommandsSaveDuringShutdownAndKeepTheWarning) {
  state_->shutdown->accepting_scan_requests.store(false);
  ASSERT_TRUE(set_thumbnail_label(*state_, "tags"));
  // Starts from the record the first command put in place, so the label "tags" must survive this
  // second save.
  auto sorted = set_media_sort(*state_, MediaSort::size, true);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->ui.thumbnail_label, "tags");
  EXPECT_EQ(sorted->ui.media_sort, MediaSort::size);
  EXPECT_TRUE(sorted->ui.reverse_sort);
  EXPECT_EQ(*load_app_options(dir_ / "options.db"), *sorted);
  // Clearing the start-up warning belongs to set_app_options alone.
  EXPECT_EQ(warning(), "load warning");
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(OptionCommands, ListingQueryTakesTheFilterAndTheCurrentFormatsAndSort) {
  AppOptions o = default_app_options();
  o.formats.mov = false;
  o.ui.media_sort = MediaSort::filename;
  o.ui.reverse_sort = true;
  **state_->options->current.lock() = o;
  FilterArg filter;
  filter.star = true;
  filter.text = "beach";
  filter.from = 5;
  filter.include_media_id = 9;
  // The filter is passed by value as a copy, so it can be used again for the poisoned call below.
  auto query = disabled_extensions_from_state(filter, *state_);
  ASSERT_TRUE(query);
  EXPECT_TRUE(query->star);
  EXPECT_EQ(query->text, "beach");
  EXPECT_EQ(query->from, 5);
  // An unset bound stays unset in the query and does not become 0.
  EXPECT_EQ(query->to, std::nullopt);
  EXPECT_EQ(query->include_media_id, 9);
  EXPECT_EQ(query->disabled_extensions, (std::vector<std::string>{"mov"}));
  EXPECT_EQ(query->media_sort, MediaSort::filename);
  EXPECT_TRUE(query->reverse_sort);
  state_->options->current.lock()->poison();
  EXPECT_EQ(disabled_extensions_from_state(filter, *state_).error(), kPoisonedLockText);
}

// The roots "/c" and "/C" differ only in case and count as two roots, while the trailing slash of
// "/c/" makes no difference. Results keep the input order.
TEST(RescanTargets, SkipsExcludedRootsAndTheNamedOne) {
  std::vector<RootSetting> roots = {{"/a", RootPolicy::Always},
                                    {"/b", RootPolicy::Excluded},
                                    {"/c", RootPolicy::Once},
                                    {"/C", RootPolicy::Always}};
  EXPECT_EQ(rescan_targets(roots, std::nullopt), (std::vector<RootSetting>{roots[0], roots[2], roots[3]}));
  EXPECT_EQ(rescan_targets(roots, std::string("/c/")), (std::vector<RootSetting>{roots[0], roots[3]}));
}

}  // namespace
}  // namespace torvel
