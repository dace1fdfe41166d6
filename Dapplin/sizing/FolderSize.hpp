#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FolderWalk.hpp"

namespace dapplin {

// The allocated size of a folder's regular files.
struct FolderSize {
  std::int64_t bytes = 0;   // never negative; saturates at INT64_MAX
  bool incomplete = false;  // part of the tree could not be read: bytes is a lower bound

  // Identifies a file during one measurement, so a file with several hard links inside
  // the tree is counted once.
  struct FileID {
    std::int32_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileID&) const = default;
  };

  bool operator==(const FolderSize&) const = default;
};

// Measures the folder at `path` (an absolute path) through `primitives`. Absent when
// cancelled, when the path is a package, or when it is not a folder (a file, a symbolic
// link). A tree that is partly unreadable gives a size marked incomplete; one that cannot
// be walked at all gives 0 bytes, incomplete. The walk uses `threads` threads (the calling
// one among them; 0 for defaultWalkThreads), each at the calling thread's priority. Any
// thread, several at once; reads nothing shared but `cancellation`.
std::optional<FolderSize> measure(const std::string& path, const Cancellation& cancellation,
                                  FolderWalk& primitives, unsigned threads = 0);

class WalkObserver;

// measure() without the package rule (a folder inside a measured tree is walked whatever its
// name), telling `observer` (when not null) what it finds, folder by folder.
std::optional<FolderSize> walkTree(const std::string& path, const Cancellation& cancellation,
                                   FolderWalk& primitives, unsigned threads,
                                   WalkObserver* observer);

// The threads one walk uses on a machine of `processors`: a quarter of them, from one to
// four, so that the two walks the controller runs at once take at most half the machine.
unsigned defaultWalkThreads(unsigned processors);

// measure() through `primitives` with the default thread rule, as a callable in the shape
// the controller's services take. `primitives` must outlive it.
inline auto measurerUsing(FolderWalk& primitives) {
  return [&primitives](const std::string& path, const Cancellation& cancellation) {
    return measure(path, cancellation, primitives);
  };
}

// a + b for non-negative byte counts, staying at INT64_MAX instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);

// Whether a folder is shown to the user as a single item (an application or other bundle).
bool isPackage(const std::string& path);

}  // namespace dapplin

template <>
struct std::hash<dapplin::FolderSize::FileID> {
  std::size_t operator()(const dapplin::FolderSize::FileID& id) const noexcept {
    return std::hash<std::uint64_t>{}(id.inode * 0x9E3779B97F4A7C15ull ^
                                      static_cast<std::uint32_t>(id.device));
  }
};
