// The sorting of tagging failure texts into their nine kinds, the canonical codes and the
// localised messages.
#include "indexer/auto_tags/setup_failure.h"

#include <gtest/gtest.h>

#include "library/i18n/i18n.h"

namespace torvel {
namespace {

using Kind = SetupFailure::Kind;

// One failure text with what it must sort into: the kind, the payload carried by a code (empty for
// kinds that have none), and the canonical code for the text.
struct ClassifyCase {
  std::string text;
  Kind kind;
  std::string payload;
  std::string code;
};

TEST(SetupFailure, TextsSortIntoTheirKindsAndCodesClassifyBackToThemselves) {
  // Free texts are searched for fragments in any letter case and at any place, even inside a
  // longer word or number: 14550 holds 1455, and "aggregated" holds "gated". When several kinds
  // fit, memory goes before access denied, and so does network, as the two texts with HTTP 403
  // show. An empty payload is accepted after python_unsupported, but a colon after python_missing
  // makes the text generic.
  const std::vector<ClassifyCase> cases = {
      {"auto-tag-error:python_unsupported:3.9", Kind::PythonUnsupported, "3.9",
       "auto-tag-error:python_unsupported:3.9"},
      {"auto-tag-error:python_unsupported:", Kind::PythonUnsupported, "", "auto-tag-error:python_unsupported:"},
      // A coded payload is never searched for fragments.
      {"auto-tag-error:worker_missing:/net/network/403/worker.py", Kind::WorkerMissing,
       "/net/network/403/worker.py", "auto-tag-error:worker_missing:/net/network/403/worker.py"},
      {"auto-tag-error:python_missing", Kind::PythonMissing, "", "auto-tag-error:python_missing"},
      {"auto-tag-error:smoke_test_invalid", Kind::SmokeTestInvalid, "", "auto-tag-error:smoke_test_invalid"},
      {"auto-tag-error:memory", Kind::Memory, "", "auto-tag-error:memory"},
      {"auto-tag-error:disk_space", Kind::DiskSpace, "", "auto-tag-error:disk_space"},
      {"auto-tag-error:network", Kind::Network, "", "auto-tag-error:network"},
      {"auto-tag-error:access_denied", Kind::AccessDenied, "", "auto-tag-error:access_denied"},
      // A code followed by more words, an empty rest and unknown codes are generic.
      {"auto-tag-error:network timeout", Kind::Generic, "", "auto-tag-error:generic"},
      {"auto-tag-error:", Kind::Generic, "", "auto-tag-error:generic"},
      {"auto-tag-error:python_missing:", Kind::Generic, "", "auto-tag-error:generic"},
      // The prefix in capitals is a free text, and "memory" alone is no fragment.
      {"AUTO-TAG-ERROR:memory", Kind::Generic, "", "auto-tag-error:generic"},
      {"", Kind::Generic, "", "auto-tag-error:generic"},
      {"auto_tag_python_worker_launch_failed: error 1455", Kind::Memory, "", "auto-tag-error:memory"},
      {"worker 14550 ended", Kind::Memory, "", "auto-tag-error:memory"},
      {"The PAGEFILE is too small", Kind::Memory, "", "auto-tag-error:memory"},
      {"Cannot allocate memory", Kind::Memory, "", "auto-tag-error:memory"},
      {"HTTP 403 and then out of memory", Kind::Memory, "", "auto-tag-error:memory"},
      {"No space left on device", Kind::DiskSpace, "", "auto-tag-error:disk_space"},
      {"There is not enough space on the disk.", Kind::Generic, "", "auto-tag-error:generic"},
      {"Connection reset; HTTP 403", Kind::Network, "", "auto-tag-error:network"},
      {"read timed out", Kind::Network, "", "auto-tag-error:network"},
      {"401 Client Error", Kind::AccessDenied, "", "auto-tag-error:access_denied"},
      {"Python environment setup failed. See log: /home/u/aggregated/python-pip.log", Kind::AccessDenied, "",
       "auto-tag-error:access_denied"},
      {"Python environment setup failed. See log: /home/u/lib/python-pip.log", Kind::Generic, "",
       "auto-tag-error:generic"},
  };
  for (const ClassifyCase& c : cases) {
    // All cases share the checks below, so the trace names the text that failed.
    SCOPED_TRACE(c.text);
    // Kind and payload are compared together, so a payload left on a kind that has none would fail
    // too.
    EXPECT_EQ(classify_setup_failure(c.text), (SetupFailure{c.kind, c.payload}));
    EXPECT_EQ(setup_failure_code(c.text), c.code);
    // Taking the code of a code changes nothing: "read timed out" gives auto-tag-error:network,
    // which gives itself again. Code may therefore be applied to a text that has already been
    // converted.
    EXPECT_EQ(setup_failure_code(setup_failure_code(c.text)), c.code);
    // The code alone keeps the kind and the payload, so it can stand in for the original text; the
    // 3.9 of an unsupported Python survives the round trip.
    EXPECT_EQ(classify_setup_failure(c.code), (SetupFailure{c.kind, c.payload}));
  }
}

TEST(SetupFailure, MessagesAreTheKindsTextsInTheProcessLocale) {
  // The locale is shared by the whole process, so it is saved here and put back at the end, or
  // later tests would run in Japanese. The checks between are EXPECTs, which do not return early
  // and skip the restore.
  const std::uint8_t saved = locale_flag.load();
  locale_flag.store(kLocaleEn);
  EXPECT_EQ(setup_failure_message("auto-tag-error:python_unsupported:3.9"),
            "Python 3.9 is not supported by automatic tagging. Install Python 3.10–3.14 and try again");
  // An empty payload is inserted as it is, which leaves two spaces after "Python".
  EXPECT_EQ(setup_failure_message("auto-tag-error:python_unsupported:"),
            "Python  is not supported by automatic tagging. Install Python 3.10–3.14 and try again");
  EXPECT_EQ(setup_failure_message("auto-tag-error:worker_missing:/opt/w.py"),
            "The automatic tagging worker was not found: /opt/w.py");
  EXPECT_EQ(setup_failure_message(""),
            "Automatic tagging setup or processing failed. Check the log and try again");
  // A free text is classified first, and then gets the message of its kind.
  EXPECT_EQ(setup_failure_message("disk full"),
            "The destination is low on free space. Free at least about 2 GB and try again");
  locale_flag.store(kLocaleJa);
  // The expected text comes from the translation table, so this checks the choice of key and
  // locale and not the Japanese wording.
  EXPECT_EQ(setup_failure_message("gated repo"), translate_message("ja", "autoTags.accessDenied"));
  locale_flag.store(saved);
}

}  // namespace
}  // namespace torvel
