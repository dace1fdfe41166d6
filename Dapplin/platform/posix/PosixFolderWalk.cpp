/*
 * Walks folders through descriptors instead of full paths: a folder is opened by path once, and
 * its children, its parent and the status of its entries are then reached relative to that
 * descriptor. Opening goes through openAt and status through statusAt, both of which turn errno
 * into a FolderWalkError. Each open folder owns its descriptor and shares one listing offset
 * between read and seek, so read continues where the last call ended. The rest sizes and slows
 * worker threads by processor count and priority.
 */
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace dapplin {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned kStatusMask = STATX_TYPE | STATX_NLINK | STATX_INO | STATX_BLOCKS | STATX_MNT_ID;
constexpr int kIoPriorityWhoProcess = 1;

FolderWalkError errorFrom(int error) {
  switch (error) {
    case ENOENT:
      return FolderWalkError::missing;
    case EACCES:
    case EPERM:
      return FolderWalkError::notPermitted;
    case ELOOP:  // O_NOFOLLOW met a symbolic link
    // Linux can also report a link this way when O_DIRECTORY is set, so both codes give the same
    // answer.
    case ENOTDIR:
      return FolderWalkError::notFolder;
    case EMFILE:
    case ENFILE:
      return FolderWalkError::tooManyOpen;
    default:
      return FolderWalkError::other;
  }
}

EntryKind kindOfMode(unsigned mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISREG(mode)) return EntryKind::regularFile;
  return EntryKind::other;
}

EntryKind kindOfListing(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryKind::folder;
    case DT_REG:
      return EntryKind::regularFile;
    // Some file systems don't record the type in the listing; only a status call can then tell a
    // folder from a file.
    case DT_UNKNOWN:
      return EntryKind::unknown;
    default:
      return EntryKind::other;
  }
}

FolderWalkResult<EntryStatus> statusAt(int folder, const char* name, int flags) {
  struct statx info {};
  // Links are described themselves, never their targets, and asking about an automount point does
  // not mount it.
  if (statx(folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatusMask, &info) != 0) {
    return errorFrom(errno);
  }
  // A kernel or file system may fill in fewer fields than asked. Without type and inode an entry
  // can't be identified, so that is an error, while the fields below have fallbacks.
  if ((info.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO)) {
    return FolderWalkError::other;
  }
  EntryStatus status;
  status.kind = kindOfMode(info.stx_mode);
  status.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  status.inode = info.stx_ino;
  // Without mount ids the device number stands in, so two mounts of one device then look like the
  // same mount.
  status.mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : status.device;
  status.links = (info.stx_mask & STATX_NLINK) != 0 ? info.stx_nlink : 1;
  // Counted in units of 512 bytes whatever the file system's block size: 8 blocks are 4096 bytes.
  status.blocks =
      (info.stx_mask & STATX_BLOCKS) != 0 ? static_cast<std::int64_t>(info.stx_blocks) : 0;
  return status;
}

FolderWalkResult<std::unique_ptr<OpenFolder>> openAt(int folder, const char* name);

// Implements OpenFolder with one directory descriptor.
class DescriptorFolder final : public OpenFolder {
 public:
  explicit DescriptorFolder(int descriptor) : descriptor(descriptor) {}
  ~DescriptorFolder() override { close(descriptor); }

  FolderWalkResult<EntryStatus> status() override {
    // The empty name with AT_EMPTY_PATH asks about the descriptor itself, so the answer holds even
    // after the folder was renamed.
    return statusAt(descriptor, "", AT_EMPTY_PATH);
  }

  FolderWalkResult<void> read(std::span<char> buffer, std::vector<ListedEntry>& entries) override {
    entries.clear();
    const ssize_t length = getdents64(descriptor, buffer.data(), buffer.size());
    if (length < 0) return errorFrom(errno);
    for (ssize_t at = 0; at < length;) {
      // Records vary in length and lie back to back in the buffer, so d_reclen is the step to the
      // next one.
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      // d_off is the offset after this entry: passing it to seek makes the next read begin with
      // the entry that follows.
      entries.push_back({name, kindOfListing(entry->d_type), entry->d_off});
    }
    // A listing of only "." and ".." is not the end: read on so that an empty result
    // always means the end.
    if (entries.empty() && length > 0) return read(buffer, entries);
    return {};
  }

  FolderWalkResult<void> seek(std::int64_t position) override {
    if (lseek(descriptor, position, SEEK_SET) < 0) return errorFrom(errno);
    return {};
  }

  FolderWalkResult<EntryStatus> statusOf(const char* name) override {
    return statusAt(descriptor, name, 0);
  }

  FolderWalkResult<std::unique_ptr<OpenFolder>> open(const char* name) override {
    return openAt(descriptor, name);
  }

  FolderWalkResult<std::unique_ptr<OpenFolder>> openParent() override {
    return openAt(descriptor, "..");
  }

 private:
  const int descriptor;
};

FolderWalkResult<std::unique_ptr<OpenFolder>> openAt(int folder, const char* name) {
  const int descriptor = openat(folder, name, kFolderFlags);
  if (descriptor < 0) return errorFrom(errno);
  return std::make_unique<DescriptorFolder>(descriptor);
}

// On Linux niceness and I/O priority belong to a thread, so both calls below take the thread id
// and leave the other threads alone.
pid_t currentThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

FolderWalkResult<EntryStatus> PosixFolderWalk::statusOfPath(const std::string& path) {
  return statusAt(AT_FDCWD, path.c_str(), 0);
}

FolderWalkResult<std::unique_ptr<OpenFolder>> PosixFolderWalk::openPath(const std::string& path) {
  return openAt(AT_FDCWD, path.c_str());
}

unsigned PosixFolderWalk::processorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Counts the processors this thread may run on: 2 when it is bound to 2 of 8. When the call
  // fails, the fallback may itself report 0, which becomes 1.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

ThreadPriority PosixFolderWalk::currentThreadPriority() {
  const pid_t thread = currentThread();
  ThreadPriority priority;
  // -1 is a valid niceness, so only errno, cleared beforehand, tells it from a failure.
  errno = 0;
  const int niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (errno == 0) priority.niceness = niceness;
  const long io = syscall(SYS_ioprio_get, kIoPriorityWhoProcess, thread);
  if (io >= 0) priority.io = static_cast<int>(io);
  return priority;
}

void PosixFolderWalk::setCurrentThreadPriority(const ThreadPriority& priority) {
  const pid_t thread = currentThread();
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(thread), priority.niceness);
  (void)syscall(SYS_ioprio_set, kIoPriorityWhoProcess, thread, priority.io);
}

}  // namespace dapplin
