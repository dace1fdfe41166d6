#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dapplin::testing {

// The uid and gid that tests drop to when they need permission bits to count: root, as
// which CI runs, ignores them.
inline constexpr unsigned kUnprivilegedId = 65534;

// Runs `body` in a forked child and returns what it returned, or absent when the child
// failed to report (crashed, or could not drop its privileges). With `dropPrivileges` the
// child first becomes `id` (when it is root; otherwise it already is unprivileged): a test
// that uses up a per-user resource takes an id of its own, so that other tests' children
// still find some. Call only while the test process has no other threads.
std::optional<std::string> runInChild(const std::function<std::string()>& body, bool dropPrivileges,
                                      unsigned id = kUnprivilegedId);

}  // namespace dapplin::testing
