/*
 * Makes a scratch folder tree for tests and separately reckons how much disk a tree takes. The
 * constructor makes the folder that the paths given to the other methods start from, and the
 * destructor gives back permissions before removing it. reckonAllocatedBytes uses none of that
 * state: it reads the mount table first, then walks down from its root with a list of folders
 * still to visit.
 */
#include "tests/support/TempTree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dapplin::testing {

namespace fs = std::filesystem;

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "dapplin-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  base = pattern;
  // mkdtemp makes the folder with mode 0700, so it is widened afterwards.
  chmod(base.c_str(), 0755);
}

TempTree::~TempTree() {
  std::error_code ignored;
  // Tests take permissions away; give them back so everything can be removed.
  for (auto it = fs::recursive_directory_iterator(
           base, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Done before the iterator's next step, which is what enters the folder. Links are left out
    // because chmod would follow them out of the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(base, ignored);
}

std::string TempTree::path(const std::string& relative) const { return (base / relative).string(); }

void TempTree::folder(const std::string& relative) const {
  fs::create_directories(base / relative);
}

void TempTree::file(const std::string& relative, std::size_t bytes) const {
  const fs::path target = base / relative;
  fs::create_directories(target.parent_path());
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + target.string());
  const std::vector<char> data(bytes, 'x');
  std::size_t written = 0;
  // write may take only part of the data, so each round goes on from what is already written.
  while (written < bytes) {
    const ssize_t n = write(fd, data.data() + written, bytes - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  close(fd);
}

// For a length of 1048576 the one byte goes to offset 1048575, which sets the size without writing
// what comes before.
void TempTree::sparseFile(const std::string& relative, std::uint64_t length) const {
  const fs::path target = base / relative;
  fs::create_directories(target.parent_path());
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + target.string());
  (void)pwrite(fd, "x", 1, static_cast<off_t>(length - 1));
  close(fd);
}

namespace {

// The mount points of this process's mount namespace, from /proc/self/mountinfo (its fifth
// field, with spaces and the like written as octal escapes).
std::set<fs::path> mountPoints() {
  std::set<fs::path> points;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    std::string point;
    for (std::size_t i = 0; i < field.size(); ++i) {
      // Three octal digits follow the backslash: "\040" is 4 * 8 = 32, a space. The loop's own
      // step then passes the last digit.
      if (field[i] == '\\' && i + 3 < field.size()) {
        point += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        point += field[i];
      }
    }
    points.insert(fs::path(point));
  }
  return points;
}

}  // namespace

std::int64_t reckonAllocatedBytes(const fs::path& root) {
  struct stat rootInfo {};
  if (lstat(root.c_str(), &rootInfo) != 0) return 0;
  // Another mount below the root adds nothing, a bind mount of the same file system too
  // (which the device number alone does not tell).
  const std::set<fs::path> mounts = mountPoints();
  std::set<std::pair<dev_t, ino_t>> counted;
  std::int64_t total = 0;
  auto count = [&](const struct stat& info) {
    // insert reports false for an inode already seen, so a second hard link adds nothing.
    if (S_ISREG(info.st_mode) && counted.insert({info.st_dev, info.st_ino}).second) {
      total += static_cast<std::int64_t>(info.st_blocks) * 512;
    }
  };
  // This counts a root that is itself a regular file; listing it below then fails and yields
  // nothing.
  count(rootInfo);
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = pending.back();
    pending.pop_back();
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
      struct stat info {};
      if (lstat(item.path().c_str(), &info) != 0 || info.st_dev != rootInfo.st_dev ||
          mounts.count(item.path())) {
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        pending.push_back(item.path());
      } else {
        count(info);
      }
    }
  }
  return total;
}

}  // namespace dapplin::testing
