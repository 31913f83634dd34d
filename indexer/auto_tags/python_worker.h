// The Python worker process and its line protocol. Every embedding of the tagging runtime comes
// from "worker.py", run by the interpreter of the runtime's private environment in one of two
// modes: "prepare" (download and check the model, reporting on its own) and "scan" (load the model
// offline and answer requests). The program writes one compact JSON object per line to the
// worker's standard input, reads one JSON value per line from its standard output, and copies its
// standard error into "worker.log".
//
// Every process the runtime starts sits in the runtime's one worker slot while it runs, so that a
// stop or the shutdown can kill its whole process group from any thread. Each launch adds two
// detached threads: one delivering the worker's output lines on an unbounded channel, one copying
// its error output into the log; both end by themselves once the worker's pipes close.
//
// Failures are plain texts: a fixed code, optionally followed by ": " and the system's error.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "indexer/auto_tags/auto_tag_runtime.h"
#include "library/core/channel.h"
#include "library/core/result.h"
#include "platform/process/child_process.h"

namespace torvel {

enum class WorkerMode { Prepare, Scan };

// The failure texts of one caller's launch.
struct WorkerLaunchTexts {
  const char* launch_failed;  // followed by ": " and the system's error
  const char* stdin_missing;  // scan mode only
  const char* stdout_missing;
  const char* stderr_missing;
};
inline constexpr WorkerLaunchTexts kScanWorkerTexts{
    "auto_tag_python_worker_launch_failed", "auto_tag_python_worker_request_send_failed",
    "auto_tag_python_worker_response_read_failed", "auto_tag_python_worker_log_read_failed"};
inline constexpr WorkerLaunchTexts kSearchWorkerTexts{
    "semantic_search_python_worker_launch_failed", "semantic_search_worker_request_send_failed",
    "semantic_search_worker_response_read_failed", "semantic_search_worker_log_read_failed"};
inline constexpr WorkerLaunchTexts kPrepareWorkerTexts{"auto_tag_python_worker_launch_failed", "",
                                                       "python_worker_stdout_open_failed",
                                                       "python_worker_log_open_failed"};

// The worker's standard input behind an 8,192-byte buffer. Destroying it flushes what is left and
// closes the worker's input.
class RequestWriter {
 public:
  explicit RequestWriter(UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kCapacity); }
  RequestWriter(RequestWriter&&) noexcept = default;
  RequestWriter& operator=(RequestWriter&&) noexcept = default;
  ~RequestWriter();

  // Appends bytes, writing the buffer out whenever it fills. The system's error text on failure.
  Status<> write(std::string_view bytes);
  Status<> flush();

 private:
  static constexpr std::size_t kCapacity = 8192;
  UniqueFd fd_;
  std::string buffer_;
};

// Cuts the worker's output into lines as it arrives. Only the bytes of each arrival are searched
// for a line feed, so a long line costs time in proportion to its length however it arrives.
class WorkerLineSplitter {
 public:
  // Takes one arrival and hands each line it completes to `line` (its bytes, line feed included),
  // in order. False as soon as `line` answers false.
  bool feed(std::string_view bytes, const std::function<bool(std::string)>& line);
  // What is left at the stream's end: its last line, which lacks the line feed, or nothing.
  std::string take_rest() { return std::move(pending_); }
  // How many bytes have been searched for a line feed so far.
  std::uint64_t bytes_searched() const { return searched_; }

 private:
  std::string pending_;
  std::uint64_t searched_ = 0;
};

// What a launch gives its caller; the process itself is in the worker slot.
struct WorkerConnection {
  std::optional<RequestWriter> requests;  // scan mode only
  // The worker's output lines, each the bytes read with its line feed (the stream's last line may
  // lack it). Dropping the receiver makes the reader thread end at its next line.
  Receiver<std::string> messages;
};

// The command of a launch: the environment's interpreter with the worker script, the mode, and
// "--model-dir" with the model folder; the environment tells a scanning worker to stay offline,
// and lets a preparing one download.
ChildCommand python_worker_command(const AutoTagRuntime& tags, WorkerMode mode);

// Starts the worker, puts it into the worker slot, starts its reader and log copier. Fails with
// `texts`' launch text and the system's error when it cannot start, or with install's failure.
// Ignores SIGPIPE in this process from the first launch on, so that writing to a worker that died
// fails as an error instead of ending the program. The worker is killed when this program dies
// (and when the launching thread ends), and its process group is recorded in the library's
// "auto-tags" folder until it has been stopped or has exited, for end_abandoned_worker_group.
Result<WorkerConnection> launch_python_worker(AutoTagRuntime& tags, WorkerMode mode,
                                              const WorkerLaunchTexts& texts);

// At start-up: ends what the worker of a killed run on this library left of its process group
// (the worker itself dies with its program; what it started may not). Only processes of the
// recorded group that started with or after the recorded worker are ended, and nothing while the
// program that recorded it still runs; a record of another boot is dropped unused.
void end_abandoned_worker_group(const std::filesystem::path& library_dir);

// Drops the record of the worker's group once the worker of that group has been reaped, unless a
// later launch (of this or another program on the library) has replaced it.
void forget_worker_group(const std::filesystem::path& library_dir, pid_t group);

// Puts `process` into the worker slot, killing and waiting for a process already there. Fails
// with "auto_tag_worker_state_lock_failed" when the control or the slot lock is poisoned (the
// process is then killed and reaped outside the slot), and with "setup_cancelled" when a stop or
// the shutdown was requested (the process has been killed and waited for). Takes the control lock,
// then the slot lock.
Status<> install_worker_process(AutoTagRuntime& tags, ChildProcess process);

// Takes the process out of the slot, kills its group and waits for it without a limit, all under
// the slot lock, so a second caller waits until it is gone. Nothing happens when the slot is
// empty or its lock poisoned.
void stop_worker_process(AutoTagRuntime& tags);

// Looks every 50 ms whether the slot's process has exited; when it has, takes it out and answers
// (true, exit code). When the limit passes or a stop is requested first: stop_worker_process and
// (false, 0). An empty slot counts as not exited.
std::pair<bool, int> wait_for_worker_exit(AutoTagRuntime& tags, std::chrono::seconds limit);

// The next output line within `limit` (whole seconds counted from the call). Looks at the stop
// flag before the wait and at least every 100 ms during it. Fails with "operation_cancelled"
// (stop; the worker has been stopped), "model_response_timeout_5m" (limit; the worker has been
// stopped) or "python_worker_unexpected_exit" (the output ended; lines already queued come first).
Result<std::string> receive_worker_line(AutoTagRuntime& tags, Receiver<std::string>& messages,
                                        std::chrono::seconds limit);

// receive_worker_line, then the line parsed as one JSON value with white space around it allowed;
// "python_worker_invalid_json_response" when it is not exactly one value.
Result<nlohmann::json> receive_worker_message(AutoTagRuntime& tags, Receiver<std::string>& messages,
                                              std::chrono::seconds limit);

// One line parsed as exactly one JSON value (white space around it allowed); nullopt when it is
// not JSON or holds invalid UTF-8.
std::optional<nlohmann::json> parse_worker_line(std::string_view line);

// Writes `request` as compact JSON (object members in ascending byte order of their keys), a line
// feed, and flushes. "python_worker_request_send_failed: <error>" on failure.
Status<> send_worker_request(RequestWriter& requests, const nlohmann::json& request);

// The failure code of a worker's unexpected reply: setup_failure_code of the reply's text
// "message", or of `fallback` when it has none.
std::string worker_failure_code(const nlohmann::json& reply, std::string_view fallback);

}  // namespace torvel
