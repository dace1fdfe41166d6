#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Dapplin/platform/Result.hpp"

namespace dapplin {

// The file-system primitives a folder walk is built from: folders opened relative to an
// already opened folder (never by a full path, so depth is unlimited and a folder swapped
// for a symbolic link is never followed), listed a bounded batch at a time, and entries
// examined relative to their folder. Abstract so the measuring logic stays portable and
// tests can count, delay or fail single operations.
// Real: platform/posix/PosixFolderWalk (openat, getdents64, statx). Tests wrap it
// (tests/support/CountingFolderWalk). Every operation may be called from any thread; an
// OpenFolder is used by one thread at a time.

enum class FolderWalkError {
  missing,       // no such entry (or it vanished)
  notPermitted,  // permission denied
  notFolder,     // the entry is not a folder (a symbolic link in its place included)
  tooManyOpen,   // the process or system has no descriptor left
  other,         // any other failure
};

template <typename T>
using FolderWalkResult = Result<T, FolderWalkError>;

// What one entry is, as far as the walk cares.
enum class EntryKind : std::uint8_t { unknown, folder, regularFile, other };

struct EntryStatus {
  EntryKind kind = EntryKind::unknown;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Identifies the mount the entry lives on; two bind mounts of one device differ here.
  // Where the system has no mount identities this is the device.
  std::uint64_t mount = 0;
  std::uint64_t links = 0;
  std::int64_t blocks = 0;  // allocated 512-byte blocks
};

// One entry of a listing. `name` points into the caller's buffer and lives as long as it;
// it is never "." or "..". `position` is where the listing goes on after this entry, for
// OpenFolder::seek. `kind` is what the listing itself tells, or unknown.
struct ListedEntry {
  const char* name = nullptr;
  EntryKind kind = EntryKind::unknown;
  std::int64_t position = 0;
};

// A folder held open; closing happens on destruction.
class OpenFolder {
 public:
  OpenFolder() = default;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  virtual ~OpenFolder() = default;

  // The status of the opened folder itself.
  virtual FolderWalkResult<EntryStatus> status() = 0;

  // Reads the next entries into `buffer` and appends them to `entries` (cleared first).
  // An empty `entries` means the listing is at its end. Never holds more than `buffer`.
  virtual FolderWalkResult<void> read(std::span<char> buffer,
                                      std::vector<ListedEntry>& entries) = 0;

  // Makes the listing go on at `position` (a ListedEntry::position of this folder, read
  // through this or an earlier opening of it), or at the start for 0.
  virtual FolderWalkResult<void> seek(std::int64_t position) = 0;

  // The status of the entry `name` (one component) without following a symbolic link or
  // triggering an automount.
  virtual FolderWalkResult<EntryStatus> statusOf(const char* name) = 0;

  // Opens the folder `name` (one component) below this one for listing. A symbolic link
  // gives notFolder: nothing is ever followed.
  virtual FolderWalkResult<std::unique_ptr<OpenFolder>> open(const char* name) = 0;

  // Opens the folder this one lives in (its ".."). The caller checks its identity.
  virtual FolderWalkResult<std::unique_ptr<OpenFolder>> openParent() = 0;
};

// The CPU and I/O priority of a thread, to give helper threads the priority of the thread
// that asked for the work.
struct ThreadPriority {
  int niceness = 0;
  int io = 0;
};

class FolderWalk {
 public:
  FolderWalk() = default;
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;
  virtual ~FolderWalk() = default;

  // The status of `path` itself, a symbolic link not followed.
  virtual FolderWalkResult<EntryStatus> statusOfPath(const std::string& path) = 0;

  // Opens the folder at `path` for listing; notFolder when its last component is a
  // symbolic link or not a folder.
  virtual FolderWalkResult<std::unique_ptr<OpenFolder>> openPath(const std::string& path) = 0;

  // The processors this process may run on (at least 1).
  virtual unsigned processorCount() = 0;

  // The priority of the calling thread, and a change of it; failing to change it leaves
  // the thread as it was.
  virtual ThreadPriority currentThreadPriority() = 0;
  virtual void setCurrentThreadPriority(const ThreadPriority& priority) = 0;
};

}  // namespace dapplin
