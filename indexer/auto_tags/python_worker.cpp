// The worker process and its line protocol (python_worker.h): launch, the worker slot, the reader
// and log threads, line waits with time limits and stop checks, and the exit wait.
#include "indexer/auto_tags/python_worker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "indexer/auto_tags/auto_tag_paths.h"
#include "indexer/auto_tags/setup_failure.h"
#include "library/core/json_writer.h"
#include "library/core/path_text.h"
#include "platform/process/process_group.h"

namespace torvel {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPipeBuffer = 8192;
// The longest single wait for a line; between two of them receive_worker_line looks at the stop
// flag and the time limit.
constexpr auto kReceiveSlice = 100ms;
constexpr auto kExitPollInterval = 50ms;

std::string system_error_text(int err) { return std::system_category().message(err); }

// Whole seconds on the runtime's clock since `start` reach `limit`.
bool limit_passed(const AutoTagRuntime& tags, Clock::Instant start, std::chrono::seconds limit) {
  // Cutting to whole seconds does not alter the result, as the limit is itself whole: 4.9 s counts
  // as 4 and has not reached 5.
  return std::chrono::duration_cast<std::chrono::seconds>(tags.clock->now() - start) >= limit;
}

// The reader thread: the worker's output, line by line, onto the channel, until the stream ends,
// a read fails or the receiver is gone.
void worker_output_reader(UniqueFd pipe, Sender<std::string> lines) {
  char buffer[kPipeBuffer];
  // One read may end in the middle of a line or hold several, so the bytes are collected here
  // until a line feed completes a line.
  WorkerLineSplitter splitter;
  const auto send = [&lines](std::string line) { return lines.send(std::move(line)).has_value(); };
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), send)) return;
  }
  // A last line without a line feed is still delivered. When the function returns, the sender goes
  // away, which receive_worker_line sees as Disconnected and reports as
  // "python_worker_unexpected_exit".
  if (std::string rest = splitter.take_rest(); !rest.empty()) (void)lines.send(std::move(rest));
}

// The worker's process group as "GROUP STARTED OWNER OWNER_STARTED BOOT" in the library's
// auto-tags folder: the group id and its leader's start instant, this program's pid and start
// instant (clock ticks since the boot), and the boot's id.
struct WorkerGroupRecord {
  pid_t group = 0;
  // A pid can be given to a new process later; together with the start instant it names one
  // particular process.
  std::uint64_t started = 0;
  pid_t owner = 0;
  std::uint64_t owner_started = 0;
  // Start instants count from the boot, so they can be compared only while this id is still the
  // current one.
  std::string boot;
};

std::optional<WorkerGroupRecord> read_worker_group(const std::filesystem::path& library_dir) {
  std::ifstream in(auto_tag_paths(library_dir).worker_group);
  WorkerGroupRecord record;
  // A record with any field missing or malformed counts as no record, so no process is killed on
  // the strength of half a line.
  if (!(in >> record.group >> record.started >> record.owner >> record.owner_started >> record.boot)) {
    return std::nullopt;
  }
  return record;
}

void record_worker_group(const std::filesystem::path& library_dir, pid_t group) {
  const auto started = process_start_ticks(group);
  const auto owner_started = process_start_ticks(::getpid());
  if (!started || !owner_started) return;  // it already ended: it left nothing behind
  const std::filesystem::path path = auto_tag_paths(library_dir).worker_group;
  // Written under a separate name and then renamed, so a reader finds either the old record or the
  // complete new one. The pid in the name keeps two programs from writing the same part file, and
  // the inner block closes the stream before the rename.
  const std::filesystem::path part = path.string() + "." + std::to_string(::getpid());
  {
    std::ofstream out(part, std::ios::trunc);
    out << group << ' ' << *started << ' ' << ::getpid() << ' ' << *owner_started << ' ' << current_boot_id()
        << '\n';
    if (!out.flush()) return;
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
}

// The log thread: the worker's error output into worker.log, created anew per launch. When the log
// cannot be created the pipe is closed, and the worker's later writes to it fail.
void worker_log_copier(std::filesystem::path log_path, UniqueFd pipe) {
  UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!log) return;
  char buffer[kPipeBuffer];
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may take fewer bytes than asked: if 5000 of 8192 go out, the next turn sends the
    // remaining 3192 from offset 5000.
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(log.get(), buffer + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      written += w;
    }
  }
}

// Writing to a worker that has exited raises SIGPIPE, which by default ends the whole program.
// With the signal ignored the write fails with EPIPE, and RequestWriter::flush returns that as an
// error. The setting holds for the whole process, so once is enough however many workers are
// launched.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

// Lines are passed on with their line feed. Feeding "ab\ncd" delivers "ab\n" and keeps "cd" in
// pending_, to which the next call appends.
bool WorkerLineSplitter::feed(std::string_view bytes, const std::function<bool(std::string)>& line) {
  for (std::size_t from = 0; from < bytes.size();) {
    const std::size_t line_feed = bytes.find('\n', from);
    const std::size_t end = line_feed == std::string_view::npos ? bytes.size() : line_feed + 1;
    searched_ += end - from;
    pending_.append(bytes.substr(from, end - from));
    from = end;
    if (line_feed == std::string_view::npos) break;
    std::string complete = std::move(pending_);
    // A moved-from string has no guaranteed content, so it is cleared before the next line is
    // collected in it.
    pending_.clear();
    // When the callback refuses a line, the remaining bytes of this call are dropped; the reader
    // thread ends on that result.
    if (!line(std::move(complete))) return false;
  }
  return true;
}

void forget_worker_group(const std::filesystem::path& library_dir, pid_t group) {
  const auto record = read_worker_group(library_dir);
  // Both the group and the owner must match, so a record written by another program on the same
  // library, or for a different process, stays in place.
  if (!record || record->group != group || record->owner != ::getpid()) return;
  std::error_code ec;
  std::filesystem::remove(auto_tag_paths(library_dir).worker_group, ec);
}

void end_abandoned_worker_group(const std::filesystem::path& library_dir) {
  const std::filesystem::path path = auto_tag_paths(library_dir).worker_group;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  // After a reboot the pids and start instants mean nothing, so the file is removed and nothing is
  // killed. Within the same boot, an owner that no longer exists, or whose pid now belongs to a
  // process with another start instant, counts as ended, and its worker group is killed.
  if (const auto record = read_worker_group(library_dir); record && record->boot == current_boot_id()) {
    // Its program still runs (another one on this library): the worker is alive and in use.
    if (process_start_ticks(record->owner) == record->owner_started) return;
    (void)kill_group_left_since(record->group, record->started);
  }
  std::filesystem::remove(path, ec);
}

RequestWriter::~RequestWriter() {
  // A destructor has no way to report a failed flush, so code that needs to know must flush first,
  // as send_worker_request does.
  if (fd_) (void)flush();
}

Status<> RequestWriter::write(std::string_view bytes) {
  // Bytes already waiting go out first, which keeps the order. If kCapacity were 100, with 60
  // bytes waiting and 50 new ones, the 60 would be sent and the 50 kept.
  if (buffer_.size() + bytes.size() > kCapacity) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  // The buffer is empty at this point: had it held anything, adding this many bytes would have
  // passed the capacity and flushed it above. Assigning therefore loses nothing.
  if (bytes.size() >= kCapacity) {
    buffer_.assign(bytes);
    return flush();
  }
  buffer_.append(bytes);
  return Ok();
}

Status<> RequestWriter::flush() {
  std::size_t written = 0;
  while (written < buffer_.size()) {
    const ssize_t w = ::write(fd_.get(), buffer_.data() + written, buffer_.size() - written);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // errno is saved before erase can disturb it. Only the unsent bytes stay in the buffer, so a
      // later flush continues where this one broke off and does not repeat bytes.
      const int err = errno;
      buffer_.erase(0, written);
      return Err(system_error_text(err));
    }
    written += static_cast<std::size_t>(w);
  }
  buffer_.clear();
  return Ok();
}

ChildCommand python_worker_command(const AutoTagRuntime& tags, WorkerMode mode) {
  const AutoTagPaths files = auto_tag_paths(tags.library_dir);
  ChildCommand command;
  command.end_with_parent = true;
  command.program = files.interpreter;
  command.args = {path_text(tags.worker_script), mode == WorkerMode::Scan ? "scan" : "prepare", "--model-dir",
                  path_text(files.model)};
  // A scan takes its requests over standard input and is told to work offline with the model
  // already on disk. Prepare gets no requests and has to download, so it must not run with the
  // offline switches set to 1.
  if (mode == WorkerMode::Scan) {
    command.stdin_mode = ChildStdin::Pipe;
    command.env = {{"HF_HUB_OFFLINE", "1"},
                   {"TRANSFORMERS_OFFLINE", "1"},
                   {"PYTHONUTF8", "1"},
                   {"HF_HUB_DISABLE_TELEMETRY", "1"}};
  } else {
    command.stdin_mode = ChildStdin::Null;
    command.env = {{"HF_HUB_OFFLINE", std::nullopt},
                   {"TRANSFORMERS_OFFLINE", std::nullopt},
                   {"PYTHONUTF8", "1"},
                   {"HF_HUB_DISABLE_TELEMETRY", "1"}};
  }
  return command;
}

Result<WorkerConnection> launch_python_worker(AutoTagRuntime& tags, WorkerMode mode,
                                              const WorkerLaunchTexts& texts) {
  ignore_sigpipe_once();
  auto started = ChildProcess::spawn(python_worker_command(tags, mode));
  if (!started) return Err(std::string(texts.launch_failed) + ": " + started.error());
  ChildProcess process = std::move(*started);
  // Recorded as soon as the process exists, so that if this program dies,
  // end_abandoned_worker_group can find the group later.
  record_worker_group(tags.library_dir, process.pid());
  UniqueFd input = process.take_stdin();
  UniqueFd output = process.take_stdout();
  UniqueFd errors = process.take_stderr();
  // Only a scan is started with a pipe for standard input, so only there is a missing one an
  // error.
  if (mode == WorkerMode::Scan && !input) return Err(std::string(texts.stdin_missing));
  if (!output) return Err(std::string(texts.stdout_missing));
  if (!errors) return Err(std::string(texts.stderr_missing));

  // The threads start only after the process is in the slot, so a refused process leaves no
  // detached thread behind.
  if (auto installed = install_worker_process(tags, std::move(process)); !installed) return Err(installed.error());

  auto [sender, receiver] = make_channel<std::string>();
  // Detached because nobody joins them: each owns its pipe end, holds no reference to the runtime,
  // and ends when its pipe does.
  std::thread(worker_output_reader, std::move(output), std::move(sender)).detach();
  std::thread(worker_log_copier, auto_tag_paths(tags.library_dir).worker_log, std::move(errors)).detach();

  WorkerConnection connection{std::nullopt, std::move(receiver)};
  // In prepare mode requests stays empty, so callers must not use it there.
  if (mode == WorkerMode::Scan) connection.requests.emplace(std::move(input));
  return connection;
}

Status<> install_worker_process(AutoTagRuntime& tags, ChildProcess process) {
  // A process that cannot go into the slot is ended here: it must not run on where nothing can
  // stop it.
  auto control = tags.control.lock();
  if (!control) {
    process.kill_and_wait();
    return Err("auto_tag_worker_state_lock_failed");
  }
  if ((*control)->shutdown_requested || tags.stop_requested.load()) {
    // Released before the kill, so that other threads need not wait for the control lock until the
    // process has ended.
    control->native().unlock();
    process.kill_and_wait();
    return Err("setup_cancelled");
  }
  auto slot = tags.python_worker.lock();
  if (!slot) {
    control->native().unlock();
    process.kill_and_wait();
    return Err("auto_tag_worker_state_lock_failed");
  }
  // The slot holds one process at most; an earlier one is ended and reaped before the new one
  // replaces it.
  if (**slot) {
    (**slot)->kill_and_wait();
    (*slot)->reset();
  }
  (*slot)->emplace(std::move(process));
  return Ok();
}

void stop_worker_process(AutoTagRuntime& tags) {
  auto slot = tags.python_worker.lock();
  if (!slot || !**slot) return;
  // Moving from an optional leaves it engaged, so the reset that follows is needed for other
  // threads to see an empty slot.
  std::optional<ChildProcess> process = std::move(**slot);
  (*slot)->reset();
  kill_python_worker_tree(process);
  (void)process->wait();
  // Removed only after the process has been reaped; if this program died before that, the record
  // would still lead to the group.
  forget_worker_group(tags.library_dir, process->pid());
}

// Gives true and the exit code when the worker ended by itself, or false and 0 when it was stopped
// here; that 0 is not an exit code. An empty slot or a failed query counts as not ended yet, so
// the wait then runs on to the limit or a stop.
std::pair<bool, int> wait_for_worker_exit(AutoTagRuntime& tags, std::chrono::seconds limit) {
  const Clock::Instant start = tags.clock->now();
  for (;;) {
    // The lock is confined to this if, because stop_worker_process below locks the same slot.
    if (auto slot = tags.python_worker.lock(); slot && **slot) {
      auto ended = (**slot)->try_wait();
      if (ended && *ended) {
        const int code = **ended;
        forget_worker_group(tags.library_dir, (**slot)->pid());
        (*slot)->reset();
        return {true, code};
      }
    }
    if (limit_passed(tags, start, limit) || tags.stop_requested.load()) {
      stop_worker_process(tags);
      return {false, 0};
    }
    std::this_thread::sleep_for(kExitPollInterval);
  }
}

Result<std::string> receive_worker_line(AutoTagRuntime& tags, Receiver<std::string>& messages,
                                        std::chrono::seconds limit) {
  const Clock::Instant start = tags.clock->now();
  if (tags.stop_requested.load()) {
    stop_worker_process(tags);
    return Err("operation_cancelled");
  }
  for (;;) {
    if (limit_passed(tags, start, limit)) {
      stop_worker_process(tags);
      return Err("model_response_timeout_5m");
    }
    // A timeout of one slice is not a failure; only a closed channel is. After a quiet slice the
    // stop flag and then the limit are looked at again.
    auto line = messages.recv_for(kReceiveSlice);
    if (line) return std::move(*line);
    if (line.error() == RecvError::Disconnected) return Err("python_worker_unexpected_exit");
    if (tags.stop_requested.load()) {
      stop_worker_process(tags);
      return Err("operation_cancelled");
    }
  }
}

std::optional<nlohmann::json> parse_worker_line(std::string_view line) {
  // The last argument turns exceptions off, so malformed text gives a discarded value, returned as
  // nullopt. The JSON text null is valid and comes back as a value.
  nlohmann::json value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<nlohmann::json> receive_worker_message(AutoTagRuntime& tags, Receiver<std::string>& messages,
                                              std::chrono::seconds limit) {
  auto line = receive_worker_line(tags, messages, limit);
  if (!line) return Err(std::move(line.error()));
  auto value = parse_worker_line(*line);
  if (!value) return Err("python_worker_invalid_json_response");
  return std::move(*value);
}

Status<> send_worker_request(RequestWriter& requests, const nlohmann::json& request) {
  std::string line = dump_json(request);
  line.push_back('\n');
  auto sent = requests.write(line);
  // Without the flush the line could stay in the buffer while the caller waits for a reply to a
  // request that the worker never received.
  if (sent) sent = requests.flush();
  if (!sent) return Err("python_worker_request_send_failed: " + sent.error());
  return Ok();
}

// The fallback serves a reply that is not an object or has no text under "message". Both ways go
// through setup_failure_code, so callers get the same kind of code from either.
std::string worker_failure_code(const nlohmann::json& reply, std::string_view fallback) {
  if (reply.is_object()) {
    auto message = reply.find("message");
    if (message != reply.end() && message->is_string())
      return setup_failure_code(message->get_ref<const std::string&>());
  }
  return setup_failure_code(fallback);
}

}  // namespace torvel
