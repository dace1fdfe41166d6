/*
 * Sums the allocated size of a folder's regular files in one thread, with a single fts traversal.
 * Each entry read either adds its blocks to the total, marks the result incomplete or is passed
 * over. Cancellation is polled before the walk and after every entry, and discards the partial
 * total.
 */
#include "Dapplin/sizing/FolderSize.hpp"

#include <fts.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace dapplin {
namespace {

// The current directory is never changed (two measurements share the process), links are
// never followed (the starting path included), and mounted volumes are not entered.
constexpr int kWalkOptions = FTS_NOCHDIR | FTS_PHYSICAL | FTS_XDEV;
constexpr std::int64_t kBlockSize = 512;
constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();

std::int64_t allocatedBytes(std::int64_t blocks) {
  if (blocks <= 0) return 0;
  // Compared by division because the product itself could overflow; 8 blocks give 4096 bytes.
  if (blocks > kMaxBytes / kBlockSize) return kMaxBytes;
  return blocks * kBlockSize;
}

// Owns the walk and the path copy, so both are released on every way out.
struct Walk {
  char* path = nullptr;
  FTS* handle = nullptr;
  ~Walk() {
    if (handle) fts_close(handle);
    std::free(path);
  }
};

}  // namespace

std::optional<FolderSize> measure(const std::string& path, const Cancellation& cancellation) {
  if (cancellation.isCancelled()) return std::nullopt;
  if (isPackage(path)) return std::nullopt;
  if (cancellation.isCancelled()) return std::nullopt;

  Walk walk;
  walk.path = strdup(path.c_str());
  if (walk.path == nullptr) return std::nullopt;
  char* const paths[] = {walk.path, nullptr};
  walk.handle = fts_open(paths, kWalkOptions, nullptr);
  if (walk.handle == nullptr) return FolderSize{0, true};
  if (cancellation.isCancelled()) return std::nullopt;

  std::int64_t total = 0;
  bool problem = false;
  bool rootIsFolder = false;
  std::unordered_set<FolderSize::FileID> seen;
  for (;;) {
    // fts_read returns null both at the end and on failure, and only errno tells them apart; a
    // stale value would mark a complete walk incomplete.
    errno = 0;
    const FTSENT* entry = fts_read(walk.handle);
    if (entry == nullptr) {
      const bool walkError = errno != 0;
      // A starting path that is a file or a link never yields FTS_D at level 0, so the result is
      // absent even if its blocks were added.
      if (!rootIsFolder && !problem && !walkError) return std::nullopt;
      return FolderSize{total, problem || walkError};
    }
    switch (entry->fts_info) {
      case FTS_DC:
      case FTS_DNR:
      case FTS_ERR:
      case FTS_NS:
        problem = true;
        break;
      case FTS_D:
        if (entry->fts_level == 0) rootIsFolder = true;
        break;
      case FTS_F: {
        const struct stat* info = entry->fts_statp;
        if (info == nullptr) {
          problem = true;
          break;
        }
        if (info->st_nlink >= 2) {
          const FolderSize::FileID id{static_cast<std::int32_t>(info->st_dev),
                                      static_cast<std::uint64_t>(info->st_ino)};
          // Leaves only the switch: a repeated hard link adds nothing, but cancellation is still
          // polled below.
          if (!seen.insert(id).second) break;
        }
        total = saturatingAdd(total, allocatedBytes(info->st_blocks));
        break;
      }
      // Links and the second, post-order visit of each folder end here and add nothing.
      default:
        break;
    }
    if (cancellation.isCancelled()) return std::nullopt;
  }
}

}  // namespace dapplin
