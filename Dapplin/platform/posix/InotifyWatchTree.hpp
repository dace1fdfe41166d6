#pragma once

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Dapplin/platform/FileEvents.hpp"
#include "Dapplin/platform/posix/InotifyRecords.hpp"

namespace dapplin {

// The watches of one inotify stream (InotifyFileEvents), and what their records mean: it
// sets up a watch on every folder below the roots (breadth first, within a budget), guards
// the folders on the way to each root, follows folders made, moved and removed, and turns
// each record into the events of FileEventFlag, which it hands to its Sink. It never reads
// the descriptor and keeps no time but the start of a set-up: the stream reads the records,
// gathers the events into batches and delivers them. Used on one thread at a time: the one
// that starts the stream, then the stream's reader alone.
class InotifyWatchTree final {
 public:
  // Where the events go: the stream that owns the tree.
  class Sink {
   public:
    // An event for `path` (in the spelling of its root).
    virtual void add(const std::string& path, FileEventFlags flags) = 0;
    // A long walk is under way: the events gathered so far leave if their time has come.
    virtual void flushIfDue() = 0;
    // The budget or the system's limit refused a watch.
    virtual void budgetReached() = 0;

   protected:
    ~Sink() = default;
  };

  // `roots` as the settings give them; `ownFile` is dropped from the events when present
  // (the program's own cache file); `stopping` ends a walk within one entry;
  // `entryListed` hears of each entry a listing looks at; `changeClock` (absent: the
  // kernel's coarse real-time clock) tells when a set-up begins. Watches are added to no
  // descriptor until `open`.
  InotifyWatchTree(const std::vector<std::string>& roots, bool watchRoots,
                   const std::optional<std::string>& ownFile, std::size_t budget,
                   const std::atomic<bool>& stopping,
                   std::function<void(std::uint64_t listed)> entryListed,
                   std::function<timespec()> changeClock, Sink& sink);
  InotifyWatchTree(const InotifyWatchTree&) = delete;
  InotifyWatchTree& operator=(const InotifyWatchTree&) = delete;

  // The inotify descriptor the watches are added to, for the tree's life or until close.
  void open(int descriptor);
  // Forgets every watch; the caller closes the descriptor, which drops them at once.
  void close();

  // A set-up starts now: what changes from now on, less kTimestampSlack, counts as made
  // during it.
  void beginSetUp();
  // Watches each root's path and, if it leads to a folder, the root.
  void watchPaths();
  // Lists the roots and watches everything below them, reporting what changed since the
  // set-up began. False when a stop ended it before it went through the roots.
  bool walk();
  // Removes every watch, for a set-up from scratch (watchPaths, then walk).
  void unwatchAll();

  // One record read from the descriptor, then settleMove once after the records of a read.
  void handle(const InotifyRecord& record);
  void settleMove();

  // A root changed or the kernel dropped events: the watches must be set up again.
  bool setUpNeeded() const { return needsSetUp; }
  // The watches the descriptor holds for the tree.
  std::size_t watchCount() const { return held.size(); }

 private:
  // A folder, by what it is rather than how a path spells it.
  struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
  };
  // The program's own file and the temporary files named after it: a name in a folder known
  // by device and inode, so that no spelling of either path (a symbolic link, "//", "/./")
  // hides it.
  struct OwnFile {
    static std::optional<OwnFile> at(const std::string& path);
    // Looks the folder up again: it may be made only by the first save, or made anew.
    void refresh();
    bool covers(const FileId& inFolder, const std::string& item) const;
    std::string folder;
    std::string name;
    std::optional<FileId> id;
  };
  // What listing a folder reports of the items it finds: each as created (a folder made
  // below a root was filled before its watch existed), those changed since a time (made or
  // written while the watches were set up), or nothing.
  struct Listing {
    bool created = false;
    std::optional<timespec> changedSince;
    // Folders watched already are listed too (quietly), for subfolders left without a watch.
    bool revisit = false;
    static Listing reportingCreated() { return Listing{true, std::nullopt}; }
    static Listing reportingChangesSince(timespec since) { return Listing{false, since}; }
    static Listing revisitingSince(timespec since) { return Listing{false, since, true}; }
    static Listing revisitingCreated() { return Listing{true, std::nullopt, true}; }
    static Listing quiet() { return Listing{}; }
  };
  struct Root {
    std::string path;      // as given: everything below it is reported under this spelling
    std::string followed;  // the path with its symbolic links resolved at the last set-up
    bool changed;          // it has changed since the last set-up, which its watches miss
  };
  // A folder on the way to a root, watched for the next name on the path.
  struct Guard {
    int watch;
    std::string folder;
    std::string name;
    std::size_t root;
    std::optional<FileId> entry;  // what the name was when the guard was set
  };
  struct Watch {
    std::string path;  // in the spelling of its root
    FileId id;
    std::size_t root;
    bool isRoot;
  };
  struct Pending {
    std::string path;
    FileId id;
    std::size_t root;
  };
  struct MovedAway {
    std::uint32_t cookie;
    std::string path;
  };
  // One entry of a listing and, when it needs one, its stat.
  struct Listed {
    std::string name;
    bool wanted;  // needs a stat
    bool known;   // the stat succeeded
    int error;    // why it did not
    struct stat info;
  };

  static FileId idOf(const struct stat& info);
  static std::optional<FileId> entryAt(const std::string& path);
  static bool moved(const Guard& guard);

  void clearTables();
  void guardPath(const std::string& path, std::size_t root);
  int addWatch(const std::string& path, std::uint32_t mask, bool* full = nullptr);
  std::string fsPath(const std::string& path, std::size_t root) const;
  void expand(std::deque<Pending>& folders, const Listing& listing);
  bool list(const Pending& folder, const Listing& listing, std::deque<Pending>& folders);
  std::optional<Pending> subfolder(const Watch& parent, const std::string& path);
  bool hidden(const Watch& watch) const;
  void statAll(int fd, std::vector<Listed>& batch);
  void rootChanged(std::size_t index);
  void renameBelow(const std::string& from, const std::string& to, std::size_t root);
  void unwatchBelow(const std::string& path);
  void reportUnwatched(std::vector<std::string> folders);
  bool add(const FileId& folderId, const std::string& folder, const std::string& name,
           FileEventFlags flags);

  const bool watchRoots;
  std::optional<OwnFile> ownFile;
  const std::size_t budget;
  const std::atomic<bool>& stopping;
  const std::function<void(std::uint64_t)> entryListed;
  const std::function<timespec()> changeClock;
  Sink& sink;

  int inotify = -1;
  std::vector<Root> roots;
  std::unordered_set<int> held;  // every watch the descriptor holds
  std::unordered_map<int, Watch> watches;
  std::vector<int> rootWatches;
  std::vector<Guard> guards;
  timespec since{};  // the start of the last set-up, less the slack
  bool needsSetUp = false;
  bool firstSetUp = true;
  std::uint64_t listedEntries = 0;     // entries the set-up walks have looked at
  std::optional<MovedAway> movedAway;  // the first half of a folder's rename, just read
};

}  // namespace dapplin
