// Sizes and the shutdown order of the task runtime.
#include "platform/tasks/task_runtime.h"

#include <algorithm>
#include <thread>

namespace torvel {

namespace {
std::size_t default_task_threads() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }
}  // namespace

TaskRuntime::TaskRuntime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_("task", task_threads == 0 ? default_task_threads() : task_threads),
      blocking_("blocking", blocking_threads == 0 ? 16 : blocking_threads) {}

TaskRuntime::~TaskRuntime() { shutdown(); }

bool TaskRuntime::spawn(std::function<void()> task) { return tasks_.post(std::move(task)); }

bool TaskRuntime::spawn_blocking(std::function<void()> work) { return blocking_.post(std::move(work)); }

void TaskRuntime::shutdown() {
  // Blocking work first: cancelling it wakes the tasks that wait for it, so joining the task
  // threads afterwards cannot hang on them.
  blocking_.shutdown();
  tasks_.shutdown();
}

}  // namespace torvel
