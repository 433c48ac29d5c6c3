#pragma once

#include <functional>
#include <memory>

namespace nimbrel {

// Whether the window that tasks are posted for still takes them. Read and
// written on the window thread only; other threads merely copy the pointer.
using AliveFlag = std::shared_ptr<bool>;

// Runs `task` on the default main context soon, never inside this call, and
// only if *alive is still true by then. May be called from any thread. An
// exception escaping the task is printed to standard error.
void PostToMainLoop(AliveFlag alive, std::function<void()> task);

}  // namespace nimbrel
