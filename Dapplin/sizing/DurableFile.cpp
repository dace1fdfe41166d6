#include "Dapplin/sizing/DurableFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dapplin {
namespace {

// Closes a descriptor on every path out of a function.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int get() const { return fd; }
  // Closes now, reporting the result: on some file systems close is where a write fails.
  bool close() {
    const int result = ::close(fd);
    fd = -1;
    return result == 0;
  }

 private:
  int fd;
};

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

bool isFolder(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

FileContents readWholeFile(const std::string& path, std::size_t maxBytes) {
  FileContents contents;
  // O_NONBLOCK: opening a FIFO placed at the path must not wait for a writer.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    contents.error = errno;
    return contents;
  }
  struct stat status;
  if (::fstat(file.get(), &status) != 0) {
    contents.error = errno;
    return contents;
  }
  if (!S_ISREG(status.st_mode)) {
    contents.error = EINVAL;
    return contents;
  }
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    contents.error = EFBIG;
    return contents;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      contents.error = errno;
      return contents;
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {  // grew while being read
      contents.error = EFBIG;
      return contents;
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  contents.bytes = std::move(bytes);
  return contents;
}

bool createFolders(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  // Each prefix that ends before a '/' (and the whole path), from the top down.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/' && !isFolder(prefix)) {
      if (::mkdir(prefix.c_str(), mode) == 0) {
        if (::chmod(prefix.c_str(), mode) != 0) return false;
      } else if (errno != EEXIST || !isFolder(prefix)) {
        // EEXIST with a folder there: another process made it in the meantime.
        return false;
      }
    }
    if (end == std::string::npos) return true;
  }
}

bool writeDurably(const std::string& path, std::span<const std::uint8_t> bytes) {
  const std::string folder = folderOf(path);
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A hidden name with a random suffix, so a temporary file left by a crash never blocks a
  // later save. mkostemp creates it with O_EXCL and mode 0600.
  std::string temporary = folder + "/." + name + ".XXXXXX";
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return false;
  // Exactly 0600 whatever the umask, like the folders: the file is the user's alone.
  const bool written = ::fchmod(file.get(), 0600) == 0 && writeAll(file.get(), bytes) &&
                       ::fsync(file.get()) == 0 && file.close();
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return directory.get() >= 0 && ::fsync(directory.get()) == 0;
}

}  // namespace dapplin
