#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/FolderWalk.hpp"
#include "Dapplin/sizing/FolderSize.hpp"

namespace dapplin {

// What the size of one measured folder is made of, kept between measurements so that
// measuring it again reads only what changed. Per subfolder it keeps the allocated bytes of
// its own files, the files with several links as (device, inode) with their bytes (each
// counted once in the measured folder, wherever its links lie), a one-way hash of the inode
// of every other file (to find the folders a new hard link may come from), and how many of
// its entries could not be read. A subtree of fewer than kWholeBelow entries is kept as one
// such record and walked again whole when anything in it changes.
//
// The first measurement walks the whole folder. Each later one is handed the changes
// reported since the one before: a change re-reads the folder that holds the changed item
// (one listing and the status of its entries, keeping the subfolders that are still the
// same folders), a recursive change walks the changed subtree again, and the differences
// are added to the folder's totals. Whatever the index cannot account for (the folder
// itself replaced, a folder on the way opened as another) makes it walk everything again:
// it may cost a full walk, never exactness.
//
// Used by one thread at a time (the walks it starts use threads of their own).
class FolderIndex {
 public:
  // A subtree with fewer entries than this (files and folders) is kept as one record.
  static constexpr std::uint32_t kWholeBelow = 1000;

  // A reported change, by its path relative to the measured folder ("" for the folder).
  struct Change {
    std::string relative;
    bool recursive = false;  // everything below the path may have changed
  };

  // Indexes the folder at `path` (absolute), walking with `threads` threads (0 for the
  // default rule), subtrees of fewer than `wholeBelow` entries kept as one record.
  // `primitives` outlives the index.
  FolderIndex(std::string path, FolderWalk& primitives, unsigned threads,
              std::uint32_t wholeBelow = kWholeBelow);
  ~FolderIndex();
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;

  // The folder's size, as measure() gives it. The first call, or the first after
  // invalidate() or a cancelled one, walks everything; later calls apply `changes` (those
  // reported since the last call began). Absent when cancelled (the index then walks
  // everything next time) or when the path is no longer a folder.
  std::optional<FolderSize> measure(const std::vector<Change>& changes,
                                    const Cancellation& cancellation);

  // The next measurement walks everything.
  void invalidate();
  bool built() const { return root != nullptr; }

  // The memory the index holds, in bytes (an estimate of its allocations).
  std::size_t memoryBytes() const;
  // Keeps the subtrees with the most records as one record each (largest first) until the
  // index holds at most `bound` bytes. False when even the folder as one record is larger,
  // which leaves it at that.
  bool shrinkTo(std::size_t bound);

  // Counts of the work the last measurement did, for benchmarks and tests.
  struct Work {
    std::size_t folderReads = 0;   // folders listed one level deep
    std::size_t subtreeWalks = 0;  // subtrees walked whole (the first walk counts as one)
    bool fullWalk = false;
  };
  const Work& lastWork() const { return work; }

  struct Node;
  struct Linked {
    std::uint64_t refs = 0;
    std::int64_t bytes = 0;
  };

 private:
  std::optional<FolderSize> walkAll(const Cancellation& cancellation);
  // Applies `changes`; false when the index cannot account for them and must walk again.
  bool apply(const std::vector<Change>& changes, const Cancellation& cancellation);
  void mark(const Change& change);
  bool process(Node& node, const Cancellation& cancellation);
  bool reread(Node& node, const Cancellation& cancellation);
  bool rewalk(Node& node, const Cancellation& cancellation);
  std::optional<std::unique_ptr<Node>> walkSubtree(const std::string& relative,
                                                   const EntryStatus& expected,
                                                   const Cancellation& cancellation);
  std::unique_ptr<OpenFolder> openNode(const Node& node);
  std::string relativePath(const Node& node) const;
  void markSuspects(const std::vector<std::pair<FolderSize::FileID, std::uint64_t>>& ids);
  std::vector<FolderSize::FileID> staleLinks();
  void markHolders(const std::vector<FolderSize::FileID>& ids);
  void add(const Node& node, int sign);
  void addTree(const Node& node, int sign);
  FolderSize total() const;

  const std::string path;
  FolderWalk& primitives;
  const unsigned threads;
  const std::uint32_t wholeBelow;
  std::unique_ptr<Node> root;
  std::uint64_t rootDevice = 0;
  std::uint64_t rootMount = 0;
  std::int64_t ownBytes = 0;  // the files with one link, over every record
  std::unordered_map<FolderSize::FileID, Linked> linked;
  std::int64_t linkedBytes = 0;
  std::size_t faults = 0;  // records with an entry that could not be read
  std::size_t nodeCount = 0;
  std::size_t singleCount = 0;    // inode hashes kept
  std::size_t sightingCount = 0;  // links of files with several kept
  // Files with several links first seen during this update, with their link counts.
  std::vector<std::pair<FolderSize::FileID, std::uint64_t>> newLinks;
  // Files with several links that lost one during this update, and those seen (again).
  std::vector<FolderSize::FileID> droppedLinks;
  std::unordered_set<FolderSize::FileID> seenLinks;
  Work work;
};

}  // namespace dapplin
