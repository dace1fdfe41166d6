#pragma once

#include "Dapplin/platform/FolderWalk.hpp"

namespace dapplin {

// Implements FolderWalk with Linux descriptors: openat with O_DIRECTORY | O_NOFOLLOW, the
// listing by getdents64 into the caller's buffer, statx relative to the folder (mount ids
// where the kernel has them), and per-thread nice and ioprio values.
class PosixFolderWalk final : public FolderWalk {
 public:
  FolderWalkResult<EntryStatus> statusOfPath(const std::string& path) override;
  FolderWalkResult<std::unique_ptr<OpenFolder>> openPath(const std::string& path) override;
  unsigned processorCount() override;
  ThreadPriority currentThreadPriority() override;
  void setCurrentThreadPriority(const ThreadPriority& priority) override;
};

}  // namespace dapplin
