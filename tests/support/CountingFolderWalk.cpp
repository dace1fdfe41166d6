/*
 * Wraps the folders of a real walk so that a test can count, delay or fail what the walk does with
 * them. openPath, open and openParent pass their results through wrap, so a folder reached from a
 * wrapped one is wrapped too. Each wrapper updates the counters of the CountingFolderWalk it
 * refers to, which must therefore outlive it. measureRecordingNames uses the same hooks to collect
 * names during one measurement.
 */
#include "tests/support/CountingFolderWalk.hpp"

#include <mutex>
#include <set>

#include "Dapplin/sizing/FolderSize.hpp"

namespace dapplin::testing {
namespace {

class CountingFolder final : public OpenFolder {
 public:
  CountingFolder(CountingFolderWalk& walk, std::unique_ptr<OpenFolder> real, std::string name)
      : walk(walk), real(std::move(real)), name(std::move(name)) {
    // Keeps the peak correct when threads open folders at once: a failed exchange reloads `most`.
    // With now 3 and most 2 it stores 3, but if another thread has stored 4 meanwhile, `most`
    // becomes 4 and the loop ends.
    const int now = ++walk.openFolders;
    int most = walk.mostOpenFolders.load();
    while (now > most && !walk.mostOpenFolders.compare_exchange_weak(most, now)) {
    }
  }
  ~CountingFolder() override { --walk.openFolders; }

  FolderWalkResult<EntryStatus> status() override { return real->status(); }
  FolderWalkResult<void> read(std::span<char> buffer, std::vector<ListedEntry>& entries) override {
    // Counted before the injected failure, so listings failed on purpose count too.
    ++walk.listings;
    if (auto error = injected(CountingFolderWalk::Operation::read)) return *error;
    auto result = real->read(buffer, entries);
    if (walk.listingsWithoutKinds) {
      for (auto& entry : entries) entry.kind = EntryKind::unknown;
    }
    return result;
  }
  FolderWalkResult<void> seek(std::int64_t position) override {
    if (auto error = injected(CountingFolderWalk::Operation::seek)) return *error;
    return real->seek(position);
  }
  FolderWalkResult<EntryStatus> statusOf(const char* name) override {
    // The increment gives each call its own number, even across threads, and the hook runs before
    // the real query so that its changes to the tree are seen.
    const auto count = ++walk.examined;
    if (walk.beforeStatus) walk.beforeStatus(count, name);
    return real->statusOf(name);
  }
  FolderWalkResult<std::unique_ptr<OpenFolder>> open(const char* below) override {
    if (walk.beforeOpen) walk.beforeOpen(below);
    return walk.wrap(real->open(below), below);
  }
  FolderWalkResult<std::unique_ptr<OpenFolder>> openParent() override {
    return walk.wrap(real->openParent(), "..");
  }

 private:
  std::optional<FolderWalkError> injected(CountingFolderWalk::Operation operation) {
    if (!walk.failure) return std::nullopt;
    return walk.failure(operation, name);
  }

  CountingFolderWalk& walk;
  std::unique_ptr<OpenFolder> real;
  const std::string name;
};

}  // namespace

FolderWalkResult<std::unique_ptr<OpenFolder>> CountingFolderWalk::openPath(
    const std::string& path) {
  if (beforeOpenPath) beforeOpenPath(path);
  return wrap(real.openPath(path), path);
}

FolderWalkResult<std::unique_ptr<OpenFolder>> CountingFolderWalk::wrap(
    FolderWalkResult<std::unique_ptr<OpenFolder>> opened, const std::string& name) {
  // An error is passed on unwrapped, so a failed opening leaves openFolders and the peak alone.
  if (opened) {
    return std::unique_ptr<OpenFolder>(
        std::make_unique<CountingFolder>(*this, std::move(opened).value(), name));
  }
  return opened;
}

std::string measureRecordingNames(const std::string& path, FolderWalk& real, unsigned threads) {
  CountingFolderWalk walk(real);
  // The hooks run on the walking threads, perhaps several at once, so both sets are filled under
  // this lock.
  std::mutex lock;
  std::set<std::string> examined, opened;
  walk.beforeStatus = [&](std::uint64_t, const std::string& name) {
    std::lock_guard guard(lock);
    examined.insert(name);
  };
  walk.beforeOpen = [&](const std::string& name) {
    std::lock_guard guard(lock);
    opened.insert(name);
  };
  const Cancellation never;
  const auto size = measure(path, never, walk, threads);
  std::string result =
      size ? std::to_string(size->bytes) + (size->incomplete ? " incomplete" : " complete") : "-";
  result += "; examined:";
  for (const auto& name : examined) result += " " + name;
  result += "; opened:";
  for (const auto& name : opened) result += " " + name;
  return result;
}

}  // namespace dapplin::testing
