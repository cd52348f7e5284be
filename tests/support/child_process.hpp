#pragma once
// Work in child processes of the test: two copies of the program on one data directory, or a
// writer killed at a random point. A child never returns into the test runner.
#include <sys/types.h>

#include <functional>

namespace varkesto::testing {

/// Forks a child that runs `work` and exits: status 0 when it returns, 1 (with the exception's
/// text on standard error) when it throws. The parent gets the child's pid; a failed fork
/// throws std::system_error.
pid_t startChild(const std::function<void()>& work);
/// Waits for the child `pid`; true when it exited with status 0.
bool exitedCleanly(pid_t pid);
/// Runs `work(0)` to `work(count - 1)` each in a child of its own, all at once, and waits for
/// every one; true when each exited with status 0.
bool runInChildren(int count, const std::function<void(int)>& work);

}  // namespace varkesto::testing
