#include "tests/support/CountingFolderWalk.hpp"

namespace dapplin::testing {
namespace {

class CountingFolder final : public OpenFolder {
 public:
  CountingFolder(CountingFolderWalk& walk, std::unique_ptr<OpenFolder> real)
      : walk(walk), real(std::move(real)) {
    const int now = ++walk.openFolders;
    int most = walk.mostOpenFolders.load();
    while (now > most && !walk.mostOpenFolders.compare_exchange_weak(most, now)) {
    }
  }
  ~CountingFolder() override { --walk.openFolders; }

  FolderWalkResult<EntryStatus> status() override { return real->status(); }
  FolderWalkResult<void> read(std::span<char> buffer, std::vector<ListedEntry>& entries) override {
    ++walk.listings;
    return real->read(buffer, entries);
  }
  FolderWalkResult<void> seek(std::int64_t position) override { return real->seek(position); }
  FolderWalkResult<EntryStatus> statusOf(const char* name) override {
    const auto count = ++walk.examined;
    if (walk.beforeStatus) walk.beforeStatus(count, name);
    return real->statusOf(name);
  }
  FolderWalkResult<std::unique_ptr<OpenFolder>> open(const char* name) override {
    if (walk.beforeOpen) walk.beforeOpen(name);
    return walk.wrap(real->open(name));
  }
  FolderWalkResult<std::unique_ptr<OpenFolder>> openParent() override {
    return walk.wrap(real->openParent());
  }

 private:
  CountingFolderWalk& walk;
  std::unique_ptr<OpenFolder> real;
};

}  // namespace

FolderWalkResult<std::unique_ptr<OpenFolder>> CountingFolderWalk::openPath(
    const std::string& path) {
  return wrap(real.openPath(path));
}

FolderWalkResult<std::unique_ptr<OpenFolder>> CountingFolderWalk::wrap(
    FolderWalkResult<std::unique_ptr<OpenFolder>> opened) {
  if (opened) {
    return std::unique_ptr<OpenFolder>(
        std::make_unique<CountingFolder>(*this, std::move(opened).value()));
  }
  return opened;
}

}  // namespace dapplin::testing
