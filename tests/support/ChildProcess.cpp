/*
 * Carries a string from a forked child to its parent through a pipe. The parent reads until the
 * child's end closes, then reaps it, and returns the text only on exit status 0.
 */
#include "tests/support/ChildProcess.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace dapplin::testing {

std::optional<std::string> runInChild(const std::function<std::string()>& body, bool dropPrivileges,
                                      unsigned id) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(pipeEnds[0]);
    if (dropPrivileges && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
        _exit(3);
      }
    }
    const std::string result = body();
    std::size_t written = 0;
    while (written < result.size()) {
      // A write may accept only part of the data, so the loop resumes at the first unsent byte.
      const ssize_t n = write(pipeEnds[1], result.data() + written, result.size() - written);
      if (n <= 0) _exit(4);
      written += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  // While the parent held this end open, its own read would never see the end of the data.
  close(pipeEnds[1]);
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipeEnds[0]);
  int status = 0;
  // Waiting comes after reading: a child blocked on a full pipe could not exit.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace dapplin::testing
