#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Dapplin/platform/FolderWalk.hpp"

namespace dapplin::testing {

// Wraps a FolderWalk, counting what the walk asks of it, with hooks that run on the
// walking thread just before an entry is examined or a folder opened by name, so a test
// can cancel at an exact point or change the tree between the walk's listing and its
// opening, and with single operations failed on purpose or listings stripped of their
// kinds. Set the hooks before the walk starts.
class CountingFolderWalk final : public FolderWalk {
 public:
  explicit CountingFolderWalk(FolderWalk& real) : real(real) {}

  // Called with the number of entries examined so far (this one included) and the name.
  std::function<void(std::uint64_t examined, const std::string& name)> beforeStatus;
  // Called with the name of the folder about to be opened below an open folder.
  std::function<void(const std::string& name)> beforeOpen;
  // Called with the path about to be opened as the walk's starting folder.
  std::function<void(const std::string& path)> beforeOpenPath;

  // The operations of an open folder that `failure` may fail.
  enum class Operation { read, seek };
  // Called before each such operation with the name the folder was opened by (its path for
  // the starting folder, ".." for a parent opened again); an error fails the operation
  // without calling the real one.
  std::function<std::optional<FolderWalkError>(Operation, const std::string& folder)> failure;
  // Every listed entry says EntryKind::unknown, as on file systems whose listings carry no
  // types (XFS without ftype, some FUSE file systems).
  bool listingsWithoutKinds = false;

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

  // Wraps an opened folder of the real walk, opened by `name`.
  FolderWalkResult<std::unique_ptr<OpenFolder>> wrap(
      FolderWalkResult<std::unique_ptr<OpenFolder>> opened, const std::string& name);

 private:
  FolderWalk& real;
};

}  // namespace dapplin::testing

namespace dapplin::testing {

// Measures `path` through `real` with every hook left free, recording what the walk looks
// at: "BYTES complete|incomplete; examined: NAMES; opened: NAMES", the names of the entries
// examined and of the folders opened below an open folder, each list sorted and without
// repeats ("-" when the measurement gave nothing).
std::string measureRecordingNames(const std::string& path, FolderWalk& real, unsigned threads = 0);

}  // namespace dapplin::testing
