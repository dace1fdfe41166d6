/*
 * Gives a test process mounts of its own through the Linux namespace calls, trying the plain way
 * before a user namespace, and reads from the environment whether a refusal may be skipped.
 */
#include "tests/support/MountNamespace.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace dapplin::testing {
namespace {

bool writeTo(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> enterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    // Built now because the second unshare would overwrite errno.
    const std::string plain = reason("a mount namespace");
    // The ids as they are before the user namespace maps them.
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return plain + "; " + reason("a user and mount namespace");
    }
    // The kernel refuses gid_map from an unprivileged process until setgroups is denied, so this
    // order matters. "1000 1000 1" maps one id, 1000, to itself.
    if (!writeTo("/proc/self/setgroups", "deny") ||
        !writeTo("/proc/self/uid_map", uid + " " + uid + " 1") ||
        !writeTo("/proc/self/gid_map", gid + " " + gid + " 1")) {
      return plain + "; the user namespace's ids could not be mapped";
    }
  }
  // Copied mounts keep shared propagation, which could carry a later mount outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return reason("private mounts");
  }
  return std::nullopt;
}

bool inContinuousIntegration() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::strcmp(ci, "false") != 0 && std::strcmp(ci, "0") != 0;
}

}  // namespace dapplin::testing
