/*
 * Runs test work in forked processes and turns their exit statuses into a bool. runInChildren
 * starts all children through startChild before it waits for the first with exitedCleanly, so they
 * run side by side.
 */
#include "tests/support/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

namespace varkesto::testing {

pid_t startChild(const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid > 0) return pid;
  int status = 0;
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "child %d: %s\n", static_cast<int>(getpid()), e.what());
    status = 1;
  }
  // _exit: the parent's atexit handlers and the test runner's buffers are not the child's.
  _exit(status);
}

bool exitedCleanly(pid_t pid) {
  int status = 0;
  pid_t waited;
  // A signal may interrupt the wait before the child has ended, so EINTR tries again; any other
  // error leaves `waited` at -1 and gives false.
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runInChildren(int count, const std::function<void(int)>& work) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) children.push_back(startChild([&work, i] { work(i); }));
  bool clean = true;
  // The call stands left of `&&` so that each child is still waited for after one has failed.
  for (pid_t child : children) clean = exitedCleanly(child) && clean;
  return clean;
}

}  // namespace varkesto::testing
