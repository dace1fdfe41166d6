/*
 * Builds small binary property lists byte by byte, handles scratch files, and runs code or whole
 * programs in forked children. Layout::build joins the encoded objects, the offset table and the
 * trailer, using the big-endian helpers for every multi-byte number. The process helpers turn a
 * child's end into one integer, and runProgram collects output through files in a TemporaryFolder,
 * which are read back only after the child has ended.
 */
#include "tests/support/CacheFileHelpers.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dapplin::testing {

// Writes the most significant byte first: 0x0102 with width 4 becomes 00 00 01 02. The range from
// at to at + width must already exist in bytes, and width may not exceed 8. A narrower width keeps
// only the low bytes, so 0x1234 with width 1 stores 0x34.
void putBigEndian(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

Bytes bigEndian(std::uint64_t value, std::size_t width) {
  Bytes bytes(width);
  putBigEndian(bytes, 0, value, width);
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes ascii(const std::string& text) {
  Bytes bytes(text.size() + 1);
  // The low half of the marker byte holds the length, so "abc" starts with 0x53. This fits up to
  // 14 characters; the format reserves 15 to say that a separate length follows.
  bytes[0] = static_cast<std::uint8_t>(0x50 | text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + 1);
  return bytes;
}

Bytes Layout::build() const {
  Bytes file{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint64_t> offsets;
  for (const Bytes& object : objects) {
    // Taken before the append, so it is where the object starts. Objects of 1 and 3 bytes get
    // offsets 8 and 9, and the table then starts at 12.
    offsets.push_back(file.size());
    file.insert(file.end(), object.begin(), object.end());
  }
  const std::uint64_t table = file.size();
  for (std::uint64_t offset : offsets) {
    const Bytes encoded = bigEndian(offset, offsetWidth);
    file.insert(file.end(), encoded.begin(), encoded.end());
  }
  // The trailer is the last 32 bytes, so index 6 here is 26 bytes from the end of the file, as
  // kOffsetWidthAt says.
  Bytes trailer(32, 0);
  trailer[6] = offsetWidth;
  trailer[7] = refWidth;
  putBigEndian(trailer, 8, objects.size(), 8);
  putBigEndian(trailer, 16, top, 8);
  putBigEndian(trailer, 24, table, 8);
  file.insert(file.end(), trailer.begin(), trailer.end());
  // Runs last, on finished bytes: offsets and counts are not recomputed after it.
  if (patch) patch(file);
  return file;
}

TemporaryFolder::TemporaryFolder() {
  std::string pattern = "/tmp/dapplin-cachefile-XXXXXX";
  // mkdtemp replaces the X's in place, so the folder's real name is known only after the call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // Folders a test made unwritable must be opened up again before they can be emptied.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Done before the iterator advances, because advancing is what opens this folder to descend
    // into it.
    if (it->is_directory(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(root, ignored);
}

Bytes readFile(const std::string& path) {
  // A missing path or a folder gives no bytes, just as an empty file does.
  if (!std::filesystem::is_regular_file(path)) return {};
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> folderListing(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list instead of an exception.
  std::error_code ignored;
  for (const auto& item : std::filesystem::directory_iterator(folder, ignored)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned permissions(const std::string& path) {
  struct stat status;
  // 0xFFFF has bits outside 07777, so it cannot be mistaken for real permissions.
  if (::stat(path.c_str(), &status) != 0) return 0xFFFF;
  return status.st_mode & 07777;
}

int inChild(const std::function<int()>& body, bool unprivileged) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (unprivileged && ::geteuid() == 0) {
      // Groups go before the uid, since a process that has given up root may no longer change
      // them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(99);
    }
    // _exit skips the exit handlers and static destructors inherited from the parent. Only the low
    // 8 bits of the result survive, so 256 would arrive as 0.
    _exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
  // Only the parent removes this folder: the child leaves through exec or _exit, neither of which
  // runs destructors.
  TemporaryFolder output;
  const std::string outPath = output / "out", errPath = output / "err";
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const std::string& setting : environment) {
      // The first equals sign splits, so "A=b=c" sets A to "b=c". A setting without one removes
      // that variable.
      const auto equals = setting.find('=');
      if (equals == std::string::npos) {
        ::unsetenv(setting.c_str());
      } else {
        ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
      }
    }
    std::vector<char*> args;
    // These pointers borrow from argv, which stays alive until exec replaces the process; the
    // closing null marks the end of the list.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when exec fails; 127 is also the shell's status for a command not found.
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ProgramResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes out = readFile(outPath), err = readFile(errPath);
  result.out.assign(out.begin(), out.end());
  result.err.assign(err.begin(), err.end());
  return result;
}

FolderSizeCache::Key keyNumber(std::size_t n) {
  return FolderSizeCache::key("/folder " + std::to_string(n));
}

}  // namespace dapplin::testing
