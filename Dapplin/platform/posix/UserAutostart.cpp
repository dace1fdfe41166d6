#include "Dapplin/platform/posix/UserAutostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dapplin {
namespace {

FolderFailure failure(int error, const std::string& what) {
  return FolderFailure{
      error == EACCES || error == EPERM ? FolderError::denied : FolderError::failed,
      what + ": " + std::strerror(error)};
}

// `path` as one argument of an Exec line: quoted, with the characters the desktop entry
// rules reserve escaped, then the backslashes doubled as every string value's are.
std::string execArgument(const std::string& path) {
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (const char c : quoted) {
    escaped += c;
    if (c == '\\') escaped += '\\';
  }
  return escaped;
}

// Makes `path` and the folders above it that are missing, private to the user as the
// base-directory rules ask of the configuration folder.
bool makeFolders(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) {
    return false;
  }
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

UserAutostart::UserAutostart(std::string configFolder, std::string program)
    : folder(std::move(configFolder) + "/autostart"), program(std::move(program)) {}

std::string UserAutostart::entryPath() const { return folder + "/" + kEntryName; }

bool UserAutostart::isEnabled() {
  std::ifstream entry(entryPath());
  if (!entry) return false;
  for (std::string line; std::getline(entry, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

FolderResult<void> UserAutostart::setEnabled(bool enabled) {
  const std::string path = entryPath();
  if (!enabled) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return failure(errno, path);
  }
  if (!makeFolders(folder)) return failure(errno, folder);
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Name=Dapplin\n"
       << "Comment=Folder sizes in the file manager\n"
       << "Exec=" << execArgument(program) << "\n"
       << "Icon=dapplin-symbolic\n"
       << "Terminal=false\n"
       << "StartupNotify=false\n"
       << "X-GNOME-Autostart-enabled=true\n";
  const std::string content = text.str();
  const std::string temporary = path + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return failure(errno, temporary);
  const ssize_t written = ::write(fd, content.data(), content.size());
  // A short write of a few hundred bytes means the disk is full.
  const int error = written < 0                                       ? errno
                    : written != static_cast<ssize_t>(content.size()) ? ENOSPC
                    : ::fsync(fd) != 0                                ? errno
                                                                      : 0;
  if (error != 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return failure(error, temporary);
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failure(error, path);
  }
  return {};
}

}  // namespace dapplin
