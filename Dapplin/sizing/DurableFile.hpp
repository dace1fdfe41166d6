#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dapplin {

// The few file operations the cache file needs, on POSIX calls. Each reports failure as a
// value; none logs. Any thread; two writes of the same file must not run at once (the cache
// file is written only from its serial disk queue).

struct FileContents {
  std::optional<std::vector<std::uint8_t>> bytes;  // the whole file, when it could be read
  int error = 0;                                   // errno of the failure otherwise
};

// Reads a whole regular file of at most `maxBytes`. A larger file fails with EFBIG before
// anything is read; anything but a regular file (a folder, a FIFO that would block the
// reader) fails with EINVAL, without waiting.
FileContents readWholeFile(const std::string& path, std::size_t maxBytes);

// Makes `path` a folder, creating missing parents too. Each folder created now gets exactly
// `mode` (regardless of the umask); existing folders are left as they are. False when a
// component exists but is not a folder, or a folder cannot be created.
bool createFolders(const std::string& path, mode_t mode);

// Replaces the file at `path` by `bytes` so that at every moment, a crash included, the
// path holds either the old file whole or the new one whole: the bytes go to a new
// temporary file in the same folder (created exclusively, mode 0600), are flushed to the
// disk, and the temporary file is renamed over the old one; then the folder itself is
// flushed so the rename survives a power loss. On failure the temporary file is removed
// and the old file is untouched; false then. A folder flush that fails after the rename
// also gives false, with the new file already in place.
bool writeDurably(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace dapplin
