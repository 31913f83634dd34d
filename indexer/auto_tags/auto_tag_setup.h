// The tagging runtime's one-time preparation: a private Python virtual environment with the
// worker's requirements, then a run of the worker in prepare mode, which downloads and checks the
// model. Each finished half leaves a marker (auto_tag_paths.h), so that a later run skips an
// environment that still matches the pinned revision and requirements.txt, and so that start-up
// can tell whether the model is ready.
//
// Runs on the tagging setup thread. Every process it starts, except the short version probes,
// sits in the worker slot while it runs, so a stop or the shutdown can kill it from another
// thread; the stop flag is looked at before each step and at least every 100 ms while one runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/auto_tags/auto_tag_runtime.h"
#include "library/core/result.h"

namespace torvel {

// One way to start an interpreter: the program and the arguments that go before any others.
struct PythonCandidate {
  std::string program;
  std::vector<std::string> args;

  friend bool operator==(const PythonCandidate&, const PythonCandidate&) = default;
};

// The versions a probe may answer, exactly as texts.
inline constexpr std::string_view kSupportedPythonVersions[] = {"3.10", "3.11", "3.12", "3.13", "3.14"};

// The interpreters to try, in order: the value of LUMORA_AUTO_TAG_PYTHON alone when it is set (to
// anything), else python3.12, python3.13, python3.11, python3.10, python3 and python from PATH.
std::vector<PythonCandidate> python_candidates(const std::optional<std::string>& env_python);

// Runs `program` with `args`, standard input on /dev/null, standard output and error both into
// <library>/auto-tags/<log_name> (created anew), PYTHONUTF8=1 added to the environment, from the
// worker slot, until it exits. Fails with "setup_cancelled" (stop), the program text followed by
// "_launch_failed: <error>", "setup_process_exited" (another thread took it out of the slot),
// "Python environment setup failed. See log: <log path>" (an exit code other than 0), or the log
// and slot failures of the setup's failure table.
Status<> run_logged_setup_step(AutoTagRuntime& tags, const std::string& program,
                               const std::vector<std::string>& args, std::string_view log_name);

// The whole preparation, in order: the worker script must exist; the tagging folder is created;
// requirements.txt beside the script is read (on every run); unless the environment is ready, an
// interpreter is found, the environment is created, pip upgraded, the requirements installed and
// the environment marker written; then the worker runs in prepare mode (its stage lines set the
// status message) and its final reply is checked; the model marker records the device it reports,
// which also goes into the status. The failure is a text for setup_failure_message, or
// "setup_cancelled"/"operation_cancelled" after a stop, which the caller does not show. The caller
// stops the worker after a failure.
Status<> run_auto_tag_setup(AutoTagRuntime& tags);

}  // namespace torvel
