// Start-up's library steps: the library directory, the options in force with their warning, and
// the migration of the databases.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/startup/startup.h"
#include "library/i18n/i18n.h"
#include "library/options/options_store.h"

namespace torvel {
namespace {

namespace fs = std::filesystem;

// Runs prepare_library twice on a real temporary directory: first with damaged files, then with
// the options file removed. The helper reads files back as raw bytes, so the test can prove that a
// damaged options file is left untouched.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PrepareLibrary, DamagedOptionsGiveDefaultsAndTheJapaneseWarningWithoutRewriting) {
  // The locale is process-wide and the warning uses the one in force at the call, so it is fixed
  // before anything else.
  ASSERT_TRUE(set_locale("ja"));
  fs::path dir = fs::temp_directory_path() / ("torvel-startup-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    // Each temporary stream closes at the end of its statement, so the bytes are in the file
    // before prepare_library reads it.
    std::ofstream(dir / "options.db", std::ios::binary) << "not a database at all, just text";
    std::ofstream(dir / "library.db", std::ios::binary) << "also not a database, but long enough to be read";
  }
  std::vector<std::string> lines;
  StartupInputs inputs = prepare_library(dir / "sub" / "..", [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(inputs.library_dir, dir);
  EXPECT_EQ(inputs.options, default_app_options());
  ASSERT_TRUE(inputs.startup_warning);
  // An empty error leaves just the fixed text before it. The warning must start with that and be
  // longer, which shows that a real error was filled in.
  const std::string prefix = translate_message("ja", "options.load_failed", {{"error", ""}});
  EXPECT_EQ(inputs.startup_warning->rfind(prefix, 0), 0u) << *inputs.startup_warning;
  EXPECT_GT(inputs.startup_warning->size(), prefix.size());
  EXPECT_EQ(read_file(dir / "options.db"), "not a database at all, just text");
  // The single line comes from library.db; the options failure travels in the warning instead.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[library] ", 0), 0u) << lines[0];
  // thumbs.db is created even though library.db failed to open before it.
  EXPECT_TRUE(fs::exists(dir / "thumbs.db"));

  // With the file gone, defaults apply without a warning, and start-up must not create the file.
  fs::remove(dir / "options.db");
  StartupInputs fresh = prepare_library(dir, [](const std::string&) {});
  EXPECT_EQ(fresh.startup_warning, std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "options.db"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace torvel
