#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dapplin/platform/Result.hpp"

namespace dapplin {

// Folders that hold this program's own files (the size cache, the settings) and that no one
// else may change: each is opened once, checked (ours, not writable by anyone else, not a
// symbolic link), and every later operation works relative to the open folder, so nothing
// can be redirected between the check and the write. The files keep their formats; this
// only gets bytes to and from them safely.
// Real: platform/posix/PosixPrivateFolders (openat and friends on a folder descriptor).
// Any thread; one PrivateFolder is used by one thread at a time.

// Why an operation failed.
enum class FolderError {
  missing,          // the folder or the file does not exist
  notAFolder,       // a component of the folder's path exists and is not a folder
  symbolicLink,     // the folder itself is a symbolic link, which is never followed
  foreignOwner,     // the folder belongs to another user than the one the program runs as
  openToOthers,     // the folder's group or others may write in it
  notARegularFile,  // the file is a folder, a link, a FIFO or a device
  tooLarge,         // the file is larger than the caller allows
  denied,           // the permissions forbid it
  failed,           // anything else: a full disk, an I/O error, a name that is not one
};

struct FolderFailure {
  FolderError error = FolderError::failed;
  std::string detail;  // one line for people, e.g. "Permission denied"
};

// A value or the failure that took its place.
template <typename T>
using FolderResult = Result<T, FolderFailure>;

// An open folder that passed the checks. Names are single components ("sizes-v1.plist"):
// a name with a "/" in it, "." or ".." fails. Closing happens when the object goes away.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  virtual ~PrivateFolder() = default;

  // An exclusive advisory lock, held until the object goes away.
  class Lock {
   public:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    virtual ~Lock() = default;
  };

  // The whole file `name`, which must be a regular file (a symbolic link is not followed)
  // of at most `maxBytes`: missing, notARegularFile, tooLarge (before anything is read),
  // denied or failed otherwise. Never waits for a writer (a FIFO fails at once).
  virtual FolderResult<std::vector<std::uint8_t>> read(std::string_view name,
                                                       std::size_t maxBytes) = 0;

  // Replaces `name` by `bytes` so that at every moment, a crash included, it holds the old
  // file whole or the new one whole: the bytes go to a new temporary file "." + name + "."
  // + six letters or digits (created exclusively, mode 0600), are flushed to the disk, the
  // temporary takes the old file's place in one step, and the folder is flushed. On failure
  // the temporary is removed and the old file is untouched, except for a failed folder
  // flush, which comes after the new file is in place. A folder where the file belongs is
  // moved out of the way first (removed when empty, else renamed "." + name + ".aside." +
  // six letters), so that it cannot fail every later write.
  virtual FolderResult<void> replace(std::string_view name,
                                     std::span<const std::uint8_t> bytes) = 0;

  // Waits until this process holds the exclusive lock of the lock file `name` (created,
  // mode 0600, when missing, and left in place afterwards; a folder in its place is moved
  // out of the way as by `replace`). Other processes that lock the same file of the same
  // folder wait meanwhile; those that do not are not held up.
  virtual FolderResult<std::unique_ptr<Lock>> lock(std::string_view name) = 0;

  // Removes the temporary files that an interrupted `replace` of `name` left: items named
  // as above that are regular files owned by this user, last modified at least `minimumAge`
  // seconds ago (by the wall clock). Gives how many went; one that cannot go is skipped.
  virtual FolderResult<std::size_t> removeLeftovers(std::string_view name, double minimumAge) = 0;
};

class PrivateFolders {
 public:
  PrivateFolders() = default;
  PrivateFolders(const PrivateFolders&) = delete;
  PrivateFolders& operator=(const PrivateFolders&) = delete;
  virtual ~PrivateFolders() = default;

  enum class Opening {
    existing,       // a missing folder fails with missing
    createMissing,  // missing components are created, each with mode 0700 exactly
  };

  // Opens the folder at the absolute `path`. Symbolic links on the way are followed, the
  // folder itself must not be one (symbolicLink); it must belong to the effective user
  // (foreignOwner) and not be writable by group or others (openToOthers). A folder that
  // fails a check is left as it is.
  virtual FolderResult<std::unique_ptr<PrivateFolder>> open(const std::string& path,
                                                            Opening opening) = 0;
};

}  // namespace dapplin
