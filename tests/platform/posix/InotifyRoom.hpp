#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace dapplin::testing {

// inotify watches and instances are counted per user across the whole machine, and other
// programs (other test runs among them) hold some. A test that needs a number of them checks
// first and skips, saying why, when the machine cannot give them; a test that merely found
// the room taken would fail for no fault of the code under test.

// Kept free for what other processes take between the check and the test's own use.
inline constexpr std::size_t kInotifyMargin = 32;

struct InotifyUse {
  std::size_t watches = 0;
  std::size_t instances = 0;
};

namespace inotify_room_detail {

inline std::optional<std::size_t> readLimit(const char* path) {
  std::ifstream in(path);
  long long value = 0;
  if (!(in >> value) || value < 0) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// The smaller of the system's limit and that of this user namespace (a container's own).
inline std::size_t limit(const char* system, const char* userNamespace) {
  const auto a = readLimit(system), b = readLimit(userNamespace);
  if (a && b) return std::min(*a, *b);
  return a ? *a : b.value_or(0);
}

inline bool ownedByMe(const std::filesystem::path& process) {
  std::ifstream status(process / "status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    long long real = -1;
    fields >> real;
    return real == static_cast<long long>(::getuid());
  }
  return false;
}

}  // namespace inotify_room_detail

// What this user's processes hold now, read from /proc (a process that cannot be read counts
// as holding nothing; a descriptor shared by two processes counts twice).
inline InotifyUse inotifyUseOfThisUser() {
  namespace fs = std::filesystem;
  InotifyUse use;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!inotify_room_detail::ownedByMe(process.path())) continue;
    std::error_code listing;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", listing)) {
      std::error_code link;
      if (fs::read_symlink(fd.path(), link).string() != "anon_inode:inotify") continue;
      ++use.instances;
      std::ifstream info(process.path() / "fdinfo" / fd.path().filename());
      for (std::string line; std::getline(info, line);) {
        if (line.starts_with("inotify wd:")) ++use.watches;
      }
    }
  }
  return use;
}

// Why this machine cannot run a test that holds up to `watches` watches on `instances`
// descriptors at once; absent when it can.
inline std::optional<std::string> lackOfInotifyRoom(std::size_t watches,
                                                    std::size_t instances = 1) {
  using inotify_room_detail::limit;
  const std::size_t maxWatches =
      limit("/proc/sys/fs/inotify/max_user_watches", "/proc/sys/user/max_inotify_watches");
  const std::size_t maxInstances =
      limit("/proc/sys/fs/inotify/max_user_instances", "/proc/sys/user/max_inotify_instances");
  const InotifyUse use = inotifyUseOfThisUser();
  const std::size_t freeWatches = maxWatches > use.watches ? maxWatches - use.watches : 0;
  const std::size_t freeInstances = maxInstances > use.instances ? maxInstances - use.instances : 0;
  if (freeWatches >= watches + kInotifyMargin && freeInstances >= instances + 1) {
    return std::nullopt;
  }
  std::ostringstream why;
  why << "this machine cannot run the test: it needs " << watches << " inotify watches on "
      << instances << " descriptor(s) (and a margin of " << kInotifyMargin
      << " watches), and this user has " << freeWatches << " watches and " << freeInstances
      << " descriptors left (fs.inotify.max_user_watches, max_user_instances; other "
         "processes hold "
      << use.watches << " watches)";
  return why.str();
}

}  // namespace dapplin::testing
