#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Clock.hpp"
#include "Dapplin/platform/Log.hpp"
#include "Dapplin/platform/PrivateFolders.hpp"
#include "Dapplin/platform/Result.hpp"
#include "Dapplin/sizing/FolderSizeCache.hpp"

// The file that keeps the size cache's entries between runs: where it lives, its form (a
// binary property list), and the load and save the controller runs.
//
// The file lives in a private folder (PrivateFolders): one that belongs to the user the
// program runs as, that no one else may write in and that is not a symbolic link. A folder
// that fails those checks is neither read nor written: a load finds nothing there, a save
// logs its one message. Runs of the program that share the file (two sessions of one user)
// merge their saves under a lock, so neither drops what the other measured.
//
// Threads. Nothing here touches shared state. The controller runs
//   - `load` once, as the first job of its serial reader queue ("local.dapplin.finder"), and
//     hands the returned map to the main thread, which replaces its whole cache with it and
//     two empty sets; readings queue behind the load, so no result is stored before that;
//   - `save` on its serial disk queue ("local.dapplin.cache") with a copy of the cache taken
//     on the main thread, so saves never overlap each other and never see a cache mid-change.
//
// The file: a top-level array of 2 × N elements, each entry a pair of its 32-byte key (data)
// and a dictionary {"size": {"bytes": integer, "incomplete": boolean}, "date": date}.
namespace dapplin::cachefile {

using Entries = FolderSizeCache::Entries;

// Entries older than this at load are dropped.
inline constexpr double maxAge = 2592000;  // 30 days
inline constexpr std::string_view folderName = "local.dapplin.RedudaZevur";
inline constexpr std::string_view fileName = "sizes-v1.plist";
// The start of the message of a failed save, which goes on " at PATH: REASON.".
inline constexpr std::string_view saveFailedMessage =
    "Dapplin could not save the folder size cache";
// The lock file of saves, beside the file and hidden like its temporaries. Every save holds
// it while it writes, so a temporary file found under it was left by a save that was killed.
inline constexpr std::string_view lockName = ".sizes-v1.plist.lock";

// CACHEHOME/local.dapplin.RedudaZevur/sizes-v1.plist, for the user's cache folder
// CACHEHOME (absolute, as the platform finds it).
std::string cacheFilePath(const std::string& cacheHome);

// The file's bytes for these entries, pairs sorted by key. Pure.
std::vector<std::uint8_t> encode(const Entries& entries);

// Why a file holds no entries.
struct Refusal {
  std::string reason;        // one line, e.g. "top level is not an array"
  bool tooManyKeys = false;  // refused for its number of keys alone
};
using Decoding = Result<Entries, Refusal>;

// The entries a file holds, or why it holds none. Pairs are taken in file order, so a key
// that occurs twice keeps the later value. More than entryLimit distinct keys are refused
// (tooManyKeys) as soon as the one past the limit is met, so no larger map is ever built.
// Every integer is taken as it is. Pure.
Decoding decode(std::span<const std::uint8_t> bytes);

// Why reading the file gave no entries.
struct ReadFailure {
  enum class Status { noFile, unreadable, undecodable, tooManyKeys };
  Status status = Status::noFile;
  // One line: "no cache file at PATH", or what is wrong with the file or its folder, e.g.
  // "Permission denied" or "offset table outside the file".
  std::string reason;
};
// Reading the file as `load` does: all its entries, however old, or what went wrong; for
// load and for inspection.
using Reading = Result<Entries, ReadFailure>;
// The file at `path`, in a folder opened through `folders` (never created here).
Reading read(PrivateFolders& folders, const std::string& path);

// Whether `load` at `now` drops the entry: older than maxAge. Exactly maxAge old stays,
// and so does a date in the future.
bool isExpired(const FolderSizeCache::Entry& entry, Date now);

// The entries to start with: those of the file at `path` that are not expired at `now`
// and whose byte count is not negative (no measurement gives one). A file that cannot be
// read or decoded, that is larger than 4 MiB (twenty times a full cache), that holds more
// than entryLimit distinct keys, or whose folder is not private, gives no entries. Logs
// nothing.
Entries load(PrivateFolders& folders, const std::string& path, Date now);

// What a save must know besides the cache: the entries this run's load gave (as the file
// held them), and now.
struct SaveContext {
  Entries loaded;
  Date now = 0;
};

// The entries a save writes: ours, merged with those the file holds now. Every entry of the
// file stays but one that this run loaded and has since removed itself: the file still holds
// it exactly as loaded, and ours does not. Another run's entry stays whenever it measured it,
// since its save may come well after our load. For a key in both, the entry with the later
// date, ours on a tie. A date after `now` counts as `now` in every comparison (a clock set
// wrong, a crafted file), so a measurement of ours replaces it. Then the limits: entries
// expired at `now` go, and of more than entryLimit the earliest dated go. Pure.
Entries merge(const Entries& ours, const Entries& onDisk, const SaveContext& context);

// Says why saves fail, each failure once: a save that fails as the failed save before it
// did (the same path, the same reason) says nothing more; a save that succeeds forgets the
// last failure, so its return is said again. Used by one save at a time.
class SaveFailures {
 public:
  explicit SaveFailures(Log& log) : log(log) {}
  void failed(const std::string& message);
  void succeeded() { last.clear(); }

 private:
  Log& log;
  std::string last;
};

// Writes the cache's entries (its sets are never written) to `path`: opens its folder,
// creating it and missing parents with mode 0700; under the folder's lock reads the file
// there (one that does not decode counts as empty), writes the merge of both, replacing
// the file whole and durably, and removes the temporaries that killed saves left behind.
// A folder in the place of the file or of the lock file is moved out of the way. On any
// failure tells `failures` "saveFailedMessage at PATH: REASON.", leaves the old file as it
// was and returns false.
bool save(PrivateFolders& folders, const FolderSizeCache& cache, const std::string& path,
          const SaveContext& context, SaveFailures& failures);
// The same, saying every failure to `log`.
bool save(PrivateFolders& folders, const FolderSizeCache& cache, const std::string& path,
          const SaveContext& context, Log& log);

}  // namespace dapplin::cachefile
