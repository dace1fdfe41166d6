#pragma once

#include "Dapplin/platform/FolderWalk.hpp"

namespace dapplin {

// Hears what a walk finds, folder by folder, so that a caller can keep what a size is made
// of (the folder index). The walk calls it on its own threads: the calls about one folder
// come from one thread at a time and in order (a folder is entered before anything in it is
// reported), while different folders are reported from different threads at once. A folder
// is named by the token that `began` or `entered` returned for it.
class WalkObserver {
 public:
  using Folder = void*;

  WalkObserver() = default;
  WalkObserver(const WalkObserver&) = delete;
  WalkObserver& operator=(const WalkObserver&) = delete;
  virtual ~WalkObserver() = default;

  // The walk starts at the folder `root` describes; a walk that starts over (with fewer
  // threads) calls this again, and everything reported before is to be forgotten.
  virtual Folder began(const EntryStatus& root) = 0;
  // The subfolder `name` of `parent`, on the tree's mount, was opened and will be walked.
  virtual Folder entered(Folder parent, const char* name, const EntryStatus& status) = 0;
  // A regular file of `folder` on the tree's mount was counted; a file with several links
  // is reported at each of them (the walk itself counts it once).
  virtual void counted(Folder folder, const EntryStatus& file) = 0;
  // Part of what `folder` holds could not be read: an entry vanished or could not be
  // examined, a subfolder could not be opened, or the listing itself failed.
  virtual void incomplete(Folder folder) = 0;
};

}  // namespace dapplin
