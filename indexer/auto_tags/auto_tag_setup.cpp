// The preparation of the tagging runtime (auto_tag_setup.h): interpreter discovery with version
// probes, the logged environment steps, and the prepare-mode exchange with the worker.
#include "indexer/auto_tags/auto_tag_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "indexer/auto_tags/auto_tag_paths.h"
#include "indexer/auto_tags/python_worker.h"
#include "indexer/auto_tags/setup_failure.h"
#include "indexer/roots/state_file.h"
#include "library/core/path_text.h"
#include "library/core/utf8.h"
#include "library/i18n/i18n.h"
#include "library/i18n/local_text.h"

namespace torvel {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Used both as the poll timeout in probe_version and as the pause between looks in
// wait_for_setup_process, so it sets how long a stop can go unnoticed while either of them waits.
constexpr auto kSetupPollInterval = 100ms;
// Prints just major and minor, such as 3.12, because find_python compares the whole text with
// kSupportedPythonVersions; with a patch level added, no entry would match.
constexpr const char* kVersionProbe = "import sys; print(f'{sys.version_info.major}.{sys.version_info.minor}')";

std::string system_error_text(int err) { return std::system_category().message(err); }

// The error_code overload turns a missing path or a failed lookup into false instead of an
// exception. Links are followed, so an interpreter that is a link to a regular file counts.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Result<std::string> read_bytes(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Err(system_error_text(errno));
  auto bytes = read_to_end(fd.get());
  if (!bytes) return Err(std::move(bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

// Python's print ends with a line feed, so "3.12\n" has to become "3.12" before the exact
// comparison. The range from \t to \r also covers the line feed, the vertical tab and the form
// feed.
std::string trim_ascii_space(std::string text) {
  const auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && space(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

// Version means that the probe exited with code 0, not that its answer is a supported version;
// find_python judges the text. NotRun moves on to the next candidate, while Stopped ends the whole
// search.
enum class ProbeEnd { Version, NotRun, Stopped };

// Runs one candidate's version probe and captures its output. The probe is not put into the worker
// slot (it is short), but it is bounded: a probe that has not ended when the limit passes is killed
// and counts as a candidate that did not run, and a stop kills it at once, so that a hanging
// interpreter can hold up neither the setup nor the shutdown that waits for it.
ProbeEnd probe_version(AutoTagRuntime& tags, const PythonCandidate& candidate, std::string& version) {
  ChildCommand command;
  command.program = candidate.program;
  command.args = candidate.args;
  command.args.push_back("-c");
  command.args.push_back(kVersionProbe);
  command.env = {{"PYTHONUTF8", "1"}};
  auto started = ChildProcess::spawn(command);
  if (!started) return ProbeEnd::NotRun;
  ChildProcess& probe = *started;
  UniqueFd out = probe.take_stdout();
  UniqueFd err = probe.take_stderr();
  std::string output;
  const Clock::Instant start = tags.clock->now();
  char buffer[4096];
  // Read both pipes to their ends, then collect the exit code; the stop and the limit are looked
  // at every 100 ms throughout.
  for (;;) {
    // Looked at before the limit, so that when both apply the result is Stopped and the search
    // does not go on to another candidate.
    if (tags.stop_requested.load()) {
      probe.kill_and_wait();
      return ProbeEnd::Stopped;
    }
    if (tags.clock->now() - start >= tags.limits.version_probe) {
      probe.kill_and_wait();
      return ProbeEnd::NotRun;
    }
    // Closed pipes do not prove that the process has ended, since it can close its outputs first.
    // While try_wait gives no exit code, the loop sleeps briefly and comes round through the stop
    // and limit checks again.
    if (!out && !err) {
      auto ended = probe.try_wait();
      // Three outcomes are told apart here: a failed query or a non-zero code gives NotRun, code 0
      // leaves the loop, and an empty inner value means that the process is still running.
      if (!ended || (*ended && **ended != 0)) return ProbeEnd::NotRun;
      if (*ended) break;
      std::this_thread::sleep_for(10ms);
      continue;
    }
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(kSetupPollInterval.count())) < 0 && errno != EINTR)
      return ProbeEnd::NotRun;
    for (int i = 0; i < 2; ++i) {
      UniqueFd& fd = i == 0 ? out : err;
      // Any event leads to a read, not just POLLIN: when the other end closes, poll may report
      // only a hang-up, and the read that returns 0 is what closes our end. Testing for POLLIN
      // alone would leave the pipe open until the limit passed.
      if (!fd || fds[i].revents == 0) continue;
      // Standard error is read as well, though its bytes are dropped below; left unread, a full
      // pipe could block the probe before it exits.
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fd.reset();
      } else if (i == 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  version = trim_ascii_space(lossy_utf8(output));
  return ProbeEnd::Version;
}

// Python discovery: the first candidate whose probe answers a supported version.
Result<PythonCandidate> find_python(AutoTagRuntime& tags) {
  const char* env = std::getenv("LUMORA_AUTO_TAG_PYTHON");
  // Keeps the last version that was refused, for the failure text. If python3 answers 3.9 and
  // python is a 2.7, which rejects the f-string and exits with an error, the 3.9 stays and the
  // result ends in "python_unsupported:3.9".
  std::optional<std::string> unsupported;
  for (const PythonCandidate& candidate :
       python_candidates(env != nullptr ? std::optional<std::string>(lossy_utf8(env)) : std::nullopt)) {
    if (tags.stop_requested.load()) return Err("setup_cancelled");
    std::string version;
    // Inside this switch, continue goes to the next candidate of the for loop, while break leaves
    // only the switch and falls through to the version check.
    switch (probe_version(tags, candidate, version)) {
      case ProbeEnd::Stopped: return Err("setup_cancelled");
      case ProbeEnd::NotRun: continue;
      case ProbeEnd::Version: break;
    }
    if (std::find(std::begin(kSupportedPythonVersions), std::end(kSupportedPythonVersions), version) !=
        std::end(kSupportedPythonVersions)) {
      return candidate;
    }
    unsupported = version;
  }
  if (unsupported) return Err(std::string(kSetupFailurePrefix) + "python_unsupported:" + *unsupported);
  return Err(std::string(kSetupFailurePrefix) + "python_missing");
}

// Waits for the process in the worker slot to exit, looking at once and then every 100 ms, and
// takes it out: its exit code. A stop ends the wait with
// "setup_cancelled" after stopping the process; a poisoned slot lock, a slot that another thread
// emptied and a failed query end it with their own texts.
Result<int> wait_for_setup_process(AutoTagRuntime& tags) {
  for (bool first = true;; first = false) {
    if (!first) std::this_thread::sleep_for(kSetupPollInterval);
    if (tags.stop_requested.load()) {
      // stop_worker_process takes the slot lock itself, so it has to be called before this thread
      // locks the slot below.
      stop_worker_process(tags);
      return Err("setup_cancelled");
    }
    // The lock lasts for one look and is released before the next sleep. Holding it through the
    // wait would keep another thread from reaching the process to kill it.
    auto slot = tags.python_worker.lock();
    if (!slot) return Err("auto_tag_worker_state_lock_failed");
    if (!**slot) return Err("setup_process_exited");
    auto ended = (**slot)->try_wait();
    if (!ended) return Err("setup_process_status_failed: " + ended.error());
    if (*ended) {
      const int code = **ended;
      // The pid must be read before the slot is emptied. For the venv and pip steps this changes
      // nothing unless the record names their pid, because launch_python_worker is what writes the
      // record.
      forget_worker_group(tags.library_dir, (**slot)->pid());
      (*slot)->reset();
      return code;
    }
  }
}

// The stage line's text for the status, or none when the line names no stage.
std::optional<LocalText> stage_message(const nlohmann::json& line) {
  auto stage = line.find("stage");
  if (stage == line.end() || !stage->is_string()) return std::nullopt;
  const std::string& name = stage->get_ref<const std::string&>();
  // A stage name other than these two still gives a message, the general one, so a new stage in
  // the worker needs no change here to be shown.
  const char* key = name == "download"     ? "autoTags.downloadingModel"
                    : name == "smoke_test" ? "autoTags.testingModel"
                                           : "autoTags.settingUpModel";
  return LocalText::message(key);
}

// Accepts any JSON value: a line such as 42 or [] is valid JSON and simply has no type. In the
// prepare exchange it therefore ends the stage loop and is refused later as "smoke_test_invalid".
bool is_type(const nlohmann::json& value, std::string_view type) {
  if (!value.is_object()) return false;
  auto found = value.find("type");
  return found != value.end() && found->is_string() && found->get_ref<const std::string&>() == type;
}

// The prepare-mode exchange: stage lines, then one final reply, then the worker's exit. Success
// gives the device the worker reports.
Result<std::string> run_prepare_worker(AutoTagRuntime& tags, const AutoTagPaths& files) {
  if (tags.stop_requested.load()) return Err("operation_cancelled");
  set_auto_tag_message(tags, LocalText::message("autoTags.downloadingAndTesting"));
  auto connection = launch_python_worker(tags, WorkerMode::Prepare, kPrepareWorkerTexts);
  if (!connection) return Err(std::move(connection.error()));
  const std::string log_text = path_text(files.worker_log);

  nlohmann::json reply;
  for (;;) {
    // The limit applies to each line separately, because receive_worker_line starts its own clock;
    // a long download goes on as long as stage lines keep arriving in time.
    auto line = receive_worker_line(tags, connection->messages, tags.limits.prepare_line);
    if (!line) return Err(std::move(line.error()));
    auto value = parse_worker_line(*line);
    if (!value) return Err("python_worker_response_not_json. Log: " + log_text);
    if (!is_type(*value, "stage")) {
      reply = std::move(*value);
      break;
    }
    if (auto text = stage_message(*value)) set_auto_tag_message(tags, std::move(*text));
  }
  // Returns without waiting for the exit, so the worker may still be in the slot; ending it is
  // left to the caller of the setup.
  if (is_type(reply, "error")) return Err(worker_failure_code(reply, "unknown_worker_error"));

  // Whatever the worker writes after its final reply is not read.
  { Receiver<std::string> dropped = std::move(connection->messages); }
  auto exit_code = wait_for_setup_process(tags);
  if (!exit_code) return Err(std::move(exit_code.error()));
  if (*exit_code != 0) return Err("model_setup_process_failed. Log: " + log_text);

  // A text under "message" makes the reply a failure even when its type is "prepared" and the exit
  // code was 0.
  if (reply.is_object()) {
    auto message = reply.find("message");
    if (message != reply.end() && message->is_string()) {
      return Err(setup_failure_code(message->get_ref<const std::string&>()));
    }
  }
  // The pointer refers into reply, so reply must not be changed while revision, dimensions or
  // device are in use. Null stands for both a reply that is not an object and a missing member.
  const auto member = [&](const char* name) -> const nlohmann::json* {
    if (!reply.is_object()) return nullptr;
    auto found = reply.find(name);
    return found == reply.end() ? nullptr : &*found;
  };
  const nlohmann::json* revision = member("revision");
  const nlohmann::json* dimensions = member("image_dimensions");
  // 768 as a JSON integer: neither 768.0 nor "768".
  const bool dimensions_ok = dimensions != nullptr && dimensions->is_number_integer() &&
                             ((dimensions->is_number_unsigned() && dimensions->get<std::uint64_t>() == 768) ||
                              (!dimensions->is_number_unsigned() && dimensions->get<std::int64_t>() == 768));
  // The order matters: get_ref throws when the value has another type, so the null and is_string
  // tests must come before it.
  if (!is_type(reply, "prepared") || revision == nullptr || !revision->is_string() ||
      revision->get_ref<const std::string&>() != kAutoTagModelRevision || !dimensions_ok) {
    return Err(std::string(kSetupFailurePrefix) + "smoke_test_invalid");
  }
  // The last look at the stop flag before success, so that a stop noticed here keeps
  // run_auto_tag_setup from writing the model marker.
  if (tags.stop_requested.load()) return Err("setup_cancelled");
  const nlohmann::json* device = member("device");
  // A missing device, or one that is not text, does not fail the setup; it is recorded as "cpu".
  return device != nullptr && device->is_string() ? device->get<std::string>() : std::string("cpu");
}

}  // namespace

std::vector<PythonCandidate> python_candidates(const std::optional<std::string>& env_python) {
  // The value is taken whole as the program and is not split at spaces: "python3 -I" would be
  // looked up as one name, not as a program with an argument.
  if (env_python) return {{*env_python, {}}};
  return {{"python3.12", {}}, {"python3.13", {}}, {"python3.11", {}},
          {"python3.10", {}}, {"python3", {}},    {"python", {}}};
}

Status<> run_logged_setup_step(AutoTagRuntime& tags, const std::string& program,
                               const std::vector<std::string>& args, std::string_view log_name) {
  if (tags.stop_requested.load()) return Err("setup_cancelled");
  const fs::path log_path = auto_tag_paths(tags.library_dir).dir / fs::path(std::string(log_name));
  // O_CREAT makes the file but not its folder, so the tagging folder must exist by now;
  // run_auto_tag_setup creates it before the first step.
  UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!log) return Err("auto_tag_setup_log_create_failed: " + system_error_text(errno));
  // A duplicate shares the file position with the first descriptor, so output and errors follow
  // each other in the log. Opening the file a second time would give a separate position, and the
  // two streams would overwrite each other.
  UniqueFd log_copy(::fcntl(log.get(), F_DUPFD_CLOEXEC, 0));
  if (!log_copy) return Err("auto_tag_setup_log_open_failed: " + system_error_text(errno));

  ChildCommand command;
  command.program = program;
  command.args = args;
  command.env = {{"PYTHONUTF8", "1"}};
  command.stdout_fd = log.get();
  command.stderr_fd = log_copy.get();
  auto started = ChildProcess::spawn(command);
  if (!started) return Err(program + "_launch_failed: " + started.error());
  log.reset();
  log_copy.reset();
  // Until this call nothing else can reach the new process. If a stop or shutdown has come in
  // meanwhile, install_worker_process ends the process and returns the failure passed on here.
  if (auto installed = install_worker_process(tags, std::move(*started)); !installed) return installed;

  auto code = wait_for_setup_process(tags);
  if (!code) return Err(std::move(code.error()));
  if (*code == 0) return Ok();
  return Err("Python environment setup failed. See log: " + path_text(log_path));
}

// The work falls into two halves. The environment half is skipped when its marker matches, and the
// marker is written only after all of its steps have succeeded, so an interrupted run repeats that
// half from the start. The prepare half runs every time.
Status<> run_auto_tag_setup(AutoTagRuntime& tags) {
  if (!is_file(tags.worker_script)) {
    return Err(std::string(kSetupFailurePrefix) + "worker_missing:" + path_text(tags.worker_script));
  }
  const AutoTagPaths files = auto_tag_paths(tags.library_dir);
  std::error_code ec;
  fs::create_directories(files.dir, ec);
  if (ec) return Err("auto_tag_directory_create_failed: " + ec.message());

  // A bare script name such as "worker.py" has no parent path; "." then gives "./requirements.txt"
  // in the current folder.
  const fs::path script_dir =
      tags.worker_script.has_parent_path() ? tags.worker_script.parent_path() : fs::path(".");
  const fs::path requirements = script_dir / "requirements.txt";
  auto requirement_bytes = read_bytes(requirements);
  if (!requirement_bytes) return Err("auto_tag_dependency_list_read_failed: " + requirement_bytes.error());
  // The same text opens both markers. It is built from the bytes of requirements.txt, and any
  // difference from the stored environment marker brings the steps below back.
  const std::string expected = auto_tag_readiness_text(*requirement_bytes);

  const auto marker = read_bytes(files.environment_marker);
  // The interpreter is checked as well as the marker, so an environment whose files were deleted
  // is built again even though its marker still matches.
  const bool environment_ready = marker && *marker == expected && is_file(files.interpreter);
  if (!environment_ready) {
    auto python = find_python(tags);
    if (!python) return Err(std::move(python.error()));
    // The candidate's own arguments must come first. For the plain python3.12 candidate the
    // command becomes: python3.12 -m venv, followed by the runtime folder.
    std::vector<std::string> venv_args = python->args;
    venv_args.insert(venv_args.end(), {"-m", "venv", path_text(files.runtime)});
    if (auto step = run_logged_setup_step(tags, python->program, venv_args, "python-venv.log"); !step) return step;
    // From here on the environment's own interpreter is run, not the one that was found, so that
    // pip installs into the environment.
    const std::string venv_python = path_text(files.interpreter);
    if (auto step = run_logged_setup_step(tags, venv_python, {"-m", "pip", "install", "--upgrade", "pip"},
                                          "python-pip.log");
        !step) {
      return step;
    }
    if (auto step = run_logged_setup_step(
            tags, venv_python, {"-m", "pip", "install", "-r", path_text(requirements)}, "python-dependencies.log");
        !step) {
      return step;
    }
    // Must stay after the last install step: written earlier, the marker would make the next run
    // skip an environment with packages missing.
    if (auto saved = replace_state_file(files.environment_marker, expected); !saved) {
      return Err("dependency_setup_state_save_failed: " + saved.error());
    }
  }

  auto device = run_prepare_worker(tags, files);
  if (!device) return Err(std::move(device.error()));
  // Holds the expected text plus one line for the device, for example "device=cpu".
  if (auto saved = replace_state_file(files.model_marker, expected + "device=" + *device + "\n"); !saved) {
    return Err("model_setup_state_save_failed: " + saved.error());
  }
  // A status lock that cannot be taken does not fail the setup, since the marker already holds the
  // device.
  if (auto status = tags.status.lock()) (*status)->device = *device;
  return Ok();
}

}  // namespace torvel
