// The ffmpeg runner: admission through the registry, the child with its two reader threads, and
// the 20 ms polling loop that notices the end, the cancel flag, the shutdown and the time limit.
#include "indexer/video/ffmpeg_runner.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "indexer/files/bounded_read.h"
#include "library/core/thread.h"
#include "library/core/utf8.h"

namespace torvel {

namespace {

// Runs one ffmpeg process from admission to exit and offers helpers for its arguments and
// messages. run_ffmpeg counts itself in the registry, spawns the child, lets two threads drain its
// pipes and polls until the child ends or has to be stopped. The registry's mutex ties the count
// to the shutdown switch, which is why forbid comes before wait_idle.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr std::size_t kStderrSummaryChars = 4000;

// Uncounts an admitted run on every way out.
struct AdmittedRun {
  MediaProcessRegistry& registry;
  ~AdmittedRun() { registry.release(); }
};

// One pipe's reader: the thread drains the pipe to its end into `result`, so ffmpeg never blocks
// on a full pipe however much it writes.
struct PipeReader {
  UniqueFd fd;
  Result<std::vector<char>> result = std::vector<char>();
};

// A null flag means the run cannot be cancelled by its caller.
bool flag_set(const CancelFlag& cancel) { return cancel != nullptr && cancel->load(std::memory_order_acquire); }

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

bool MediaProcessRegistry::admit() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested under the same lock that forbid takes, so a run is either counted before the ban or
  // refused. Once forbid has returned, the count can only fall.
  if (shutdown_requested_.load(std::memory_order_acquire)) return false;
  ++running_;
  return true;
}

void MediaProcessRegistry::release() {
  bool idle = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is unsigned; going below zero would wrap to a huge value and wait_idle would not
    // return.
    if (running_ > 0) --running_;
    idle = running_ == 0;
  }
  if (idle) idle_.notify_all();
}

void MediaProcessRegistry::forbid() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_requested_.store(true, std::memory_order_release);
}

void MediaProcessRegistry::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

std::uint64_t MediaProcessRegistry::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

MediaProcessRegistry& media_process_registry() {
  static MediaProcessRegistry registry;
  return registry;
}

void forbid_media_processes() { media_process_registry().forbid(); }
void stop_media_processes() { media_process_registry().wait_idle(); }

Result<FfmpegOutput> run_ffmpeg(const FfmpegCommand& command, std::optional<std::uint32_t> limit_s,
                                const CancelFlag& cancel, const FfmpegRunContext& context) {
  MediaProcessRegistry& registry = *context.registry;
  Clock& clock = *context.clock;
  if (!registry.admit()) return Err(kMediaShutdownText);
  // Declared before the child and the threads, so it is destroyed after them and the run stays
  // counted until they are gone.
  AdmittedRun admitted{registry};
  const auto stop_requested = [&] { return registry.shutdown_requested() || flag_set(cancel); };
  // Catches a cancel set beforehand, or a shutdown that began just after admission, before any
  // process is started.
  if (stop_requested()) return Err(kFfmpegCancelledText);

  auto child = ChildProcess::spawn(ChildCommand{command.program, command.args, command.stdin_mode});
  if (!child) return Err(std::move(child.error()));

  // Shared with the thread closures, so each reader's descriptor and result live as long as either
  // side uses them.
  auto out = std::make_shared<PipeReader>();
  auto err = std::make_shared<PipeReader>();
  out->fd = child->take_stdout();
  err->fd = child->take_stderr();
  if (!out->fd) {
    child->kill_and_wait();
    return Err("ffmpeg stdout missing");
  }
  if (!err->fd) {
    child->kill_and_wait();
    return Err("ffmpeg stderr missing");
  }

  const auto drain = [](std::shared_ptr<PipeReader> reader) {
    return [reader] {
      reader->result = read_to_end(reader->fd.get());
      reader->fd.reset();
    };
  };
  NamedThread out_thread;
  NamedThread err_thread;
  try {
    out_thread = spawn_named("ffmpeg-stdout", drain(out));
    err_thread = spawn_named("ffmpeg-stderr", drain(err));
  } catch (const std::system_error& e) {
    // If the second thread fails to start, the first may already be reading. Ending the child
    // first lets that reader reach the end of its pipe, so the join can return.
    child->kill_and_wait();
    (void)out_thread.join();
    return Err(std::string(e.what()));
  }

  // Ends the child's group, reaps it and waits for both readers, whose results are dropped.
  const auto abandon = [&] {
    // The kill must precede the joins: a reader returns only when its pipe ends, which a running
    // ffmpeg could put off indefinitely.
    child->kill_and_wait();
    (void)out_thread.join();
    (void)err_thread.join();
  };

  const Clock::Instant start = clock.now();
  for (bool first = true;; first = false) {
    if (!first) clock.sleep_for(kPollInterval);
    // Tested before the exit status, so a run that finished during the same pause as a cancel is
    // still reported as cancelled.
    if (stop_requested()) {
      abandon();
      return Err(kFfmpegCancelledText);
    }
    auto ended = child->try_wait();
    if (!ended) {
      abandon();
      return Err(std::move(ended.error()));
    }
    if (ended->has_value()) {
      const int exit_code = **ended;
      // Both threads are joined before either result is read, since they write those results
      // without a lock.
      auto out_joined = out_thread.join();
      auto err_joined = err_thread.join();
      if (!out_joined) return Err("ffmpeg stdout reader panicked");
      if (!err_joined) return Err("ffmpeg stderr reader panicked");
      if (!out->result) return Err(std::move(out->result.error()));
      if (!err->result) return Err(std::move(err->result.error()));
      return FfmpegOutput{std::move(*out->result), std::move(*err->result), exit_code};
    }
    // Comes after the exit check, so a child that has ended by this pass keeps its output even at
    // the limit. With a limit of 30, the time-out falls on the first pass at or after 30 s.
    if (limit_s && clock.now() - start >= std::chrono::seconds(*limit_s)) {
      abandon();
      return Err(ffmpeg_timed_out_text(*limit_s));
    }
  }
}

std::string ffmpeg_timed_out_text(std::uint32_t limit_s) {
  return "ffmpeg timed out after " + std::to_string(limit_s) + " seconds";
}

std::string summarize_ffmpeg_stderr(std::string_view stderr_bytes) {
  std::u32string text;
  // The limit counts code points and applies before trimming: 10 spaces followed by 5000 letters
  // leave 3990 letters.
  for (std::size_t i = 0; i < stderr_bytes.size() && text.size() < kStderrSummaryChars;) {
    const Utf8Step step = utf8_step(stderr_bytes, i);
    text.push_back(step.code_point);
    i += step.length;
  }
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, text[i]);
  return out;
}

std::string ffmpeg_file_arg(const std::filesystem::path& path) {
  if (path.is_absolute()) return path.string();
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (!ec && absolute.is_absolute()) return absolute.string();
  // Used when the current directory cannot be determined; "-a.mp4" becomes "./-a.mp4" and no
  // longer starts with a dash.
  return "./" + path.string();
}

std::string message_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

Status<std::string> check_ffmpeg_input(const std::filesystem::path& path) {
  auto checked = check_regular_file(path);
  if (!checked) return Err(message_path_text(path) + ": " + checked.error().text());
  return {};
}

}  // namespace torvel
