// The runner and the search, against fake ffmpeg scripts: output capture, exit codes, the time
// limit, the cancel flag and the shutdown switch, each ending the child's whole process group.
#include "indexer/video/ffmpeg_runner.h"

#include <gtest/gtest.h>

#include "indexer/video/ffmpeg_location.h"
#include "indexer/video/tests/video_fixtures.h"

namespace torvel {
namespace {

using test::TempDir;

FfmpegCommand sh(const std::string& script) { return {"/bin/sh", {"-c", script}, ChildStdin::Null}; }

// A script that starts a grandchild in its group, records both pids and then hangs.
std::string hanging_script(const TempDir& dir) {
  return "sleep 1000 & echo $! > " + test::quoted(dir / "grandchild") + "; echo $$ > " +
         test::quoted(dir / "child.tmp") + "; mv " + test::quoted(dir / "child.tmp") + " " +
         test::quoted(dir / "child") + "; wait";
}

pid_t pid_in(const std::filesystem::path& file) { return std::stoi(test::read_text(file)); }

TEST(FfmpegRunner, CapturesBothStreamsBeyondThePipeBuffers) {
  MediaProcessRegistry registry;
  auto out = run_ffmpeg(sh("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; exit 3"), 60, nullptr,
                        {&registry, &system_clock()});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes.size(), 3000000u);
  EXPECT_EQ(out->stderr_bytes.size(), 2000000u);
  EXPECT_EQ(out->exit_code, 3) << "a non-zero exit is an output, not an error";
  EXPECT_EQ(registry.running(), 0u);
}

TEST(FfmpegRunner, StartErrorIsTheSystemText) {
  MediaProcessRegistry registry;
  auto out = run_ffmpeg({"/nonexistent/ffmpeg", {"-version"}}, 3, nullptr, {&registry, &system_clock()});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "No such file or directory");
  EXPECT_EQ(registry.running(), 0u);
}

TEST(FfmpegRunner, TimeLimitEndsTheWholeGroup) {
  TempDir dir;
  MediaProcessRegistry registry;
  test::JumpClock clock([&] { return std::filesystem::exists(dir / "child"); });
  auto out = run_ffmpeg(sh(hanging_script(dir)), kFrameLimitS, nullptr, {&registry, &clock});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "ffmpeg timed out after 180 seconds");
  EXPECT_TRUE(test::gone_soon(pid_in(dir / "grandchild")));
  EXPECT_FALSE(process_exists(pid_in(dir / "child"))) << "the child itself is reaped";
  EXPECT_EQ(registry.running(), 0u);
}

TEST(FfmpegRunner, CancelFlagStopsARunningChild) {
  TempDir dir;
  MediaProcessRegistry registry;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  test::JumpClock clock([] { return false; });
  clock.on_sleep = [&] {
    if (std::filesystem::exists(dir / "child")) flag->store(true);
  };
  auto out = run_ffmpeg(sh(hanging_script(dir)), std::nullopt, flag, {&registry, &clock});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kFfmpegCancelledText);
  EXPECT_TRUE(test::gone_soon(pid_in(dir / "grandchild")));
  EXPECT_EQ(registry.running(), 0u);
}

TEST(FfmpegRunner, CancelFlagSetBeforeStartsNothing) {
  TempDir dir;
  MediaProcessRegistry registry;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto out =
      run_ffmpeg(sh("touch " + test::quoted(dir / "ran")), std::nullopt, flag, {&registry, &system_clock()});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kFfmpegCancelledText);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  EXPECT_EQ(registry.running(), 0u);
}

TEST(FfmpegRunner, ShutdownStopsRunningChildrenAndRefusesNewOnes) {
  TempDir dir;
  MediaProcessRegistry registry;
  test::JumpClock clock([] { return false; });
  clock.on_sleep = [&] {
    if (std::filesystem::exists(dir / "child")) registry.forbid();
  };
  auto out = run_ffmpeg(sh(hanging_script(dir)), std::nullopt, nullptr, {&registry, &clock});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), kFfmpegCancelledText);
  registry.wait_idle();  // returns: the stopped run was released
  EXPECT_TRUE(test::gone_soon(pid_in(dir / "grandchild")));

  auto refused = run_ffmpeg(sh("touch " + test::quoted(dir / "ran")), std::nullopt, nullptr, {&registry, &clock});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kMediaShutdownText);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  EXPECT_EQ(registry.running(), 0u);
}

TEST(FfmpegRunner, StderrSummary) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  \n\tfailed: bad\r\n ", "failed: bad"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize_ffmpeg_stderr(c.in), c.out) << c.in;

  // 10,000 characters, two bytes each: the first 4000 characters are kept, then trimmed.
  std::string long_text = " ";
  for (int i = 0; i < 10000; ++i) long_text += "\xC3\xA9";
  const std::string summary = summarize_ffmpeg_stderr(long_text);
  EXPECT_EQ(summary.size(), 3999u * 2) << "the leading space counts as one of the 4000";
}

TEST(FfmpegRunner, FileArgumentsAreAbsolute) {
  EXPECT_EQ(ffmpeg_file_arg("/a/-b:c.mp4"), "/a/-b:c.mp4");
  const std::string relative = ffmpeg_file_arg("-i:x.mp4");
  EXPECT_EQ(relative.front(), '/');
  EXPECT_TRUE(relative.ends_with("/-i:x.mp4"));
}

TEST(FfmpegLocation, CandidatesInOrder) {
  using P = std::filesystem::path;
  EXPECT_EQ(ffmpeg_candidates(std::string("/opt/ff"), P("/app")),
            (std::vector<P>{"/opt/ff", "/app/ffmpeg", "ffmpeg"}));
  EXPECT_EQ(ffmpeg_candidates(std::string(""), std::nullopt), (std::vector<P>{"", "ffmpeg"}));
  EXPECT_EQ(ffmpeg_candidates(std::nullopt, std::nullopt), (std::vector<P>{"ffmpeg"}));
}

TEST(FfmpegLocation, FirstCandidateWhoseVersionProbeSucceeds) {
  TempDir dir;
  const auto fails = test::write_script(dir / "fails", "echo 'ffmpeg version 9'; exit 1");
  // The pid file appears whole (written aside, then renamed): the clock jumps as soon as it exists.
  const auto hangs = test::write_script(dir / "hangs", "echo $$ > " + test::quoted(dir / "hang-pid.tmp") +
                                                           "; mv " + test::quoted(dir / "hang-pid.tmp") + " " +
                                                           test::quoted(dir / "hang-pid") + "; exec sleep 1000");
  const auto works = test::write_script(dir / "works", "[ \"$1\" = -version ] && echo 'ffmpeg version 5'");
  MediaProcessRegistry registry;
  test::JumpClock clock([&] { return std::filesystem::exists(dir / "hang-pid"); });
  FfmpegRunContext context{&registry, &clock};

  EXPECT_EQ(resolve_ffmpeg({"", dir / "missing", fails, hangs, works}, context), works);
  EXPECT_FALSE(test::running(pid_in(dir / "hang-pid"))) << "the hanging probe was ended";
  EXPECT_EQ(resolve_ffmpeg({"", dir / "missing", fails}, context), std::nullopt);

  registry.forbid();
  EXPECT_EQ(resolve_ffmpeg({works}, context), std::nullopt) << "probes count as media processes";
}

// Only a probe that did not finish leaves the search unsettled: refusals by a failed start or a
// non-zero exit are for good.
TEST(FfmpegLocation, ATimedOutProbeLeavesTheSearchUnsettled) {
  TempDir dir;
  const auto fails = test::write_script(dir / "fails", "exit 1");
  const auto hangs =
      test::write_script(dir / "hangs", "touch " + test::quoted(dir / "started") + "; exec sleep 1000");
  MediaProcessRegistry registry;
  test::JumpClock clock([&] { return std::filesystem::exists(dir / "started"); });
  FfmpegRunContext context{&registry, &clock};

  const FfmpegSearch slow = search_ffmpeg({dir / "missing", hangs, fails}, context);
  EXPECT_EQ(slow.path, std::nullopt);
  EXPECT_FALSE(slow.settled);
  const FfmpegSearch absent = search_ffmpeg({"", dir / "missing", fails}, context);
  EXPECT_EQ(absent.path, std::nullopt);
  EXPECT_TRUE(absent.settled);
}

// A probe that answers long after the few milliseconds it takes on an idle machine (20 s on the
// clock here, as on a machine whose every processor is busy) still finds its ffmpeg, for good.
TEST(FfmpegLocation, ASlowVersionProbeIsNotAMissingFfmpeg) {
  TempDir dir;
  const auto slow = test::write_script(
      dir / "slow", "touch " + test::quoted(dir / "started") + "\nn=0\nwhile [ ! -e " + test::quoted(dir / "go") +
                        " ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done\necho 'ffmpeg version 5'");
  MediaProcessRegistry registry;
  test::JumpClock clock([&] { return std::filesystem::exists(dir / "started"); }, std::chrono::seconds(20));
  // The script answers only once the clock has passed the 20 s.
  const Clock::Instant before = clock.now();
  clock.on_sleep = [&] {
    if (clock.now() > before) test::write_text(dir / "go", "");
  };
  const FfmpegSearch found = search_ffmpeg({slow}, FfmpegRunContext{&registry, &clock});
  EXPECT_EQ(found.path, slow);
  EXPECT_TRUE(found.settled);
}

// A search that timed out under load is made again at the next call instead of disabling ffmpeg
// for the life of the process; a settled answer, found or not, is kept without searching again.
TEST(FfmpegLocation, LocatorKeepsOnlySettledAnswers) {
  const std::filesystem::path found = "/usr/bin/ffmpeg";
  std::vector<FfmpegSearch> answers = {
      {std::nullopt, false}, {std::nullopt, false}, {found, true}, {std::nullopt, true}};
  std::size_t searches = 0;
  FfmpegLocator locator([&] { return answers.at(searches++); });
  EXPECT_EQ(locator.path(), std::nullopt);
  EXPECT_EQ(locator.path(), std::nullopt);
  EXPECT_EQ(locator.path(), found);
  EXPECT_EQ(locator.path(), found);
  EXPECT_EQ(searches, 3u);

  std::size_t none_searches = 0;
  FfmpegLocator none([&] {
    ++none_searches;
    return FfmpegSearch{std::nullopt, true};
  });
  EXPECT_EQ(none.path(), std::nullopt);
  EXPECT_EQ(none.path(), std::nullopt);
  EXPECT_EQ(none_searches, 1u);
}

}  // namespace
}  // namespace torvel
