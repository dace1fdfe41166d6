#pragma once

#include "Dapplin/platform/PrivateFolders.hpp"

namespace dapplin {

// Implements PrivateFolders with a descriptor per open folder (O_DIRECTORY | O_NOFOLLOW)
// and openat, renameat, unlinkat and fsync relative to it; locks are flock(2) locks, which
// belong to the open lock file, so two descriptors exclude each other even within one
// process. Holds no state of its own.
class PosixPrivateFolders final : public PrivateFolders {
 public:
  FolderResult<std::unique_ptr<PrivateFolder>> open(const std::string& path,
                                                    Opening opening) override;
};

}  // namespace dapplin
