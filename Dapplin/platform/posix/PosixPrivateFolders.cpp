#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>

namespace dapplin {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The one place where errno becomes our failure.
FolderFailure failureFrom(int error) {
  FolderError kind = FolderError::failed;
  switch (error) {
    case ENOENT:
      kind = FolderError::missing;
      break;
    case ENOTDIR:
      kind = FolderError::notAFolder;
      break;
    case EACCES:
    case EPERM:
      kind = FolderError::denied;
      break;
    default:
      break;
  }
  return FolderFailure{kind, std::strerror(error)};
}

FolderFailure failureNow() { return failureFrom(errno); }

// Closes a descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(std::exchange(other.fd, -1));
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd; }
  bool valid() const { return fd >= 0; }
  void reset(int next = -1) {
    if (fd >= 0) ::close(fd);
    fd = next;
  }
  // Closes now, reporting the result: on some file systems close is where a write fails.
  bool close() {
    const int result = ::close(fd);
    fd = -1;
    return result == 0;
  }

 private:
  int fd;
};

bool isSingleName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

FolderFailure notAName(std::string_view name) {
  return FolderFailure{FolderError::failed, "not a file name: \"" + std::string(name) + "\""};
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool isLeftoverName(std::string_view item, std::string_view name) {
  const std::size_t prefix = name.size() + 2;  // "." + name + "."
  if (item.size() != prefix + kRandomLetters || item[0] != '.' ||
      item.substr(1, name.size()) != name || item[name.size() + 1] != '.') {
    return false;
  }
  return item.substr(prefix).find_first_not_of(kLetters) == std::string_view::npos;
}

// Implements PrivateFolder::Lock with a flock(2) lock on an open lock file.
class FlockLock final : public PrivateFolder::Lock {
 public:
  explicit FlockLock(Descriptor file) : file(std::move(file)) {}

 private:
  Descriptor file;  // closing it releases the lock
};

// Implements PrivateFolder on a checked folder descriptor.
class PosixPrivateFolder final : public PrivateFolder {
 public:
  explicit PosixPrivateFolder(Descriptor folder) : folder(std::move(folder)) {}

  FolderResult<std::vector<std::uint8_t>> read(std::string_view name,
                                               std::size_t maxBytes) override {
    if (!isSingleName(name)) return notAName(name);
    const std::string item(name);
    // O_NONBLOCK: opening a FIFO placed there must not wait for a writer.
    Descriptor file(
        ::openat(folder.get(), item.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file.valid()) {
      if (errno == ELOOP) return FolderFailure{FolderError::notARegularFile, "a symbolic link"};
      return failureNow();
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0) return failureNow();
    if (!S_ISREG(status.st_mode)) {
      return FolderFailure{FolderError::notARegularFile, "not a regular file"};
    }
    const auto tooLarge = [&] {
      return FolderFailure{FolderError::tooLarge,
                           "larger than " + std::to_string(maxBytes) + " bytes"};
    };
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes) return tooLarge();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
      const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return failureNow();
      }
      if (got == 0) break;
      if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) return tooLarge();
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }

  FolderResult<void> replace(std::string_view name, std::span<const std::uint8_t> bytes) override {
    if (!isSingleName(name)) return notAName(name);
    const std::string item(name);
    std::string temporary;
    Descriptor file;
    // A random suffix, so a temporary file left by a crash never blocks a later save.
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
      temporary = "." + item + "." + randomLetters();
      file.reset(::openat(folder.get(), temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
      if (!file.valid() && errno != EEXIST) return failureNow();
    }
    if (!file.valid()) return failureFrom(EEXIST);
    // Exactly 0600 whatever the umask: the file is the user's alone.
    bool written = ::fchmod(file.get(), kFileMode) == 0 && writeAll(file.get(), bytes) &&
                   ::fsync(file.get()) == 0;
    int error = written ? 0 : errno;
    if (!file.close() && written) {
      written = false;
      error = errno;
    }
    if (written && !renameOver(temporary, item)) {
      written = false;
      error = errno;
    }
    if (!written) {
      ::unlinkat(folder.get(), temporary.c_str(), 0);
      return failureFrom(error);
    }
    // The rename itself survives a power loss only once the folder is flushed.
    if (::fsync(folder.get()) != 0) return failureNow();
    return {};
  }

  FolderResult<std::unique_ptr<Lock>> lock(std::string_view name) override {
    if (!isSingleName(name)) return notAName(name);
    const std::string item(name);
    const auto openLockFile = [&] {
      return Descriptor(::openat(folder.get(), item.c_str(),
                                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    };
    Descriptor file = openLockFile();
    if (!file.valid() && errno == EISDIR && moveFolderAside(item)) file = openLockFile();
    if (!file.valid()) return failureNow();
    while (::flock(file.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return failureNow();
    }
    return std::unique_ptr<Lock>(std::make_unique<FlockLock>(std::move(file)));
  }

  FolderResult<std::size_t> removeLeftovers(std::string_view name, double minimumAge) override {
    if (!isSingleName(name)) return notAName(name);
    // The listing gets a descriptor of its own; closedir closes it.
    const int listed = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return failureNow();
    DIR* listing = ::fdopendir(listed);
    if (listing == nullptr) {
      const FolderFailure failure = failureNow();
      ::close(listed);
      return failure;
    }
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const uid_t us = ::geteuid();
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
      if (!isLeftoverName(entry->d_name, name)) continue;
      struct stat status;
      if (::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const double age = static_cast<double>(now.tv_sec - status.st_mtim.tv_sec) +
                         static_cast<double>(now.tv_nsec - status.st_mtim.tv_nsec) / 1e9;
      if (!S_ISREG(status.st_mode) || status.st_uid != us || age < minimumAge) continue;
      if (::unlinkat(folder.get(), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
  }

 private:
  // Renames `from` over `to`. A folder in the place of `to` (made by hand, left by a tool)
  // would fail every later write for good: it is moved out of the way, and the rename tried
  // once more. False with errno set on failure.
  bool renameOver(const std::string& from, const std::string& to) {
    if (::renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) == 0) return true;
    if ((errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) || !moveFolderAside(to)) {
      return false;
    }
    return ::renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) == 0;
  }

  // Moves the folder `name` out of the way of a file: removed when empty, else given the
  // hidden name "." + name + ".aside." + six letters, where whatever it holds stays. False
  // with errno set when `name` is no folder or cannot go.
  bool moveFolderAside(const std::string& name) {
    struct stat status;
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(status.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0) return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string aside = "." + name + ".aside." + randomLetters();
      if (::renameat2(folder.get(), name.c_str(), folder.get(), aside.c_str(), RENAME_NOREPLACE) ==
          0) {
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  static std::string randomLetters() {
    thread_local std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string letters(kRandomLetters, ' ');
    for (char& letter : letters) letter = kLetters[pick(random)];
    return letters;
  }

  Descriptor folder;
};

// Opens `name` below `parent` as a folder; with `create`, makes it first when missing,
// with exactly kFolderMode. The last component is never followed when it is a link;
// neither is one we have just made (a link swapped in after mkdirat must not redirect us).
FolderResult<Descriptor> openComponent(int parent, const std::string& name, bool last,
                                       bool create) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  Descriptor folder(::openat(parent, name.c_str(), flags | (last ? O_NOFOLLOW : 0)));
  if (folder.valid()) return folder;
  if (errno == ELOOP || (last && errno == ENOTDIR)) {
    struct stat status;
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      return FolderFailure{FolderError::symbolicLink, name + " is a symbolic link"};
    }
    return failureFrom(ENOTDIR);
  }
  if (errno != ENOENT || !create) return failureNow();
  const bool made = ::mkdirat(parent, name.c_str(), kFolderMode) == 0;
  // EEXIST: another process made it in the meantime, and it is opened as it is.
  if (!made && errno != EEXIST) return failureNow();
  folder.reset(::openat(parent, name.c_str(), flags | O_NOFOLLOW));
  if (!folder.valid()) return failureNow();
  // The umask may have narrowed the mode; it must be exactly the private one.
  if (made && ::fchmod(folder.get(), kFolderMode) != 0) return failureNow();
  return folder;
}

}  // namespace

FolderResult<std::unique_ptr<PrivateFolder>> PosixPrivateFolders::open(const std::string& path,
                                                                       Opening opening) {
  if (path.empty() || path.front() != '/') {
    return FolderFailure{FolderError::failed, "not an absolute path: \"" + path + "\""};
  }
  std::vector<std::string> components;
  for (std::size_t start = 1; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  Descriptor folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return failureNow();
  const bool create = opening == Opening::createMissing;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (components[i] == "." || components[i] == "..") {
      return FolderFailure{FolderError::failed, "not a plain path: \"" + path + "\""};
    }
    auto next = openComponent(folder.get(), components[i], i + 1 == components.size(), create);
    if (!next.has_value()) return next.error();
    folder = std::move(next.value());
  }
  struct stat status;
  if (::fstat(folder.get(), &status) != 0) return failureNow();
  if (status.st_uid != ::geteuid()) {
    return FolderFailure{FolderError::foreignOwner, path + " belongs to another user"};
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return FolderFailure{FolderError::openToOthers, path + " is writable by other users"};
  }
  return std::unique_ptr<PrivateFolder>(std::make_unique<PosixPrivateFolder>(std::move(folder)));
}

}  // namespace dapplin
