#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Dapplin/platform/FileEvents.hpp"

namespace dapplin {

// The pure half of the inotify stream: reading the kernel's records out of a byte buffer and
// mapping their masks onto file-event flags. Kept apart from the descriptor so the mapping
// can be checked with crafted records.

// One inotify record: the watch it belongs to, its mask, the rename cookie and the name of
// the item inside the watched folder (empty when the event concerns the folder itself).
struct InotifyRecord {
  int watch = 0;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string name;

  bool operator==(const InotifyRecord&) const = default;
};

struct InotifyRecords {
  std::vector<InotifyRecord> records;
  // Bytes taken from the buffer. Less than its size when it ends in a partial record or a
  // record whose name runs past the end; the kernel never splits a record, so such a tail
  // is malformed and the reader drops it.
  std::size_t consumed = 0;
};

// Reads the whole records at the start of `bytes` (struct inotify_event, native byte order,
// each followed by its NUL-padded name), in order.
InotifyRecords parseInotifyRecords(std::span<const std::uint8_t> bytes);

// The file-event flags of an inotify mask for an item inside a watched folder: creation,
// deletion, both halves of a rename, writes, attribute changes, the folder bit, and a kernel
// queue overflow. Bits with no counterpart give nothing, so 0 means "not reported". The
// events on a watched folder itself (deleted, moved, unmounted) are the stream's to judge:
// they mean a changed root only when the folder is a root.
FileEventFlags fileEventFlagsForItem(std::uint32_t mask);

}  // namespace dapplin
