#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Dapplin/platform/FolderWalk.hpp"

namespace dapplin::testing {

// Wraps a FolderWalk, counting what the walk asks of it, with hooks that run on the
// walking thread just before an entry is examined or a folder opened by name, so a test
// can cancel at an exact point or change the tree between the walk's listing and its
// opening. Set the hooks before the walk starts.
class CountingFolderWalk final : public FolderWalk {
 public:
  explicit CountingFolderWalk(FolderWalk& real) : real(real) {}

  // Called with the number of entries examined so far (this one included) and the name.
  std::function<void(std::uint64_t examined, const std::string& name)> beforeStatus;
  // Called with the name of the folder about to be opened below an open folder.
  std::function<void(const std::string& name)> beforeOpen;

  std::atomic<std::uint64_t> examined{0};  // statusOf calls
  std::atomic<std::uint64_t> listings{0};  // read calls
  std::atomic<int> openFolders{0};         // folders held open right now
  std::atomic<int> mostOpenFolders{0};

  FolderWalkResult<EntryStatus> statusOfPath(const std::string& path) override {
    return real.statusOfPath(path);
  }
  FolderWalkResult<std::unique_ptr<OpenFolder>> openPath(const std::string& path) override;
  unsigned processorCount() override { return real.processorCount(); }
  ThreadPriority currentThreadPriority() override { return real.currentThreadPriority(); }
  void setCurrentThreadPriority(const ThreadPriority& priority) override {
    real.setCurrentThreadPriority(priority);
  }

  // Wraps an opened folder of the real walk.
  FolderWalkResult<std::unique_ptr<OpenFolder>> wrap(
      FolderWalkResult<std::unique_ptr<OpenFolder>> opened);

 private:
  FolderWalk& real;
};

}  // namespace dapplin::testing
