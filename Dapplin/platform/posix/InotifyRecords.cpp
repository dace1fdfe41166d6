/*
 * Turns the bytes of an inotify read into records, and a record's mask into file event flags. Both
 * functions depend on their arguments alone and share no state.
 */
#include "Dapplin/platform/posix/InotifyRecords.hpp"

#include <sys/inotify.h>

#include <cstring>

namespace dapplin {

InotifyRecords parseInotifyRecords(std::span<const std::uint8_t> bytes) {
  InotifyRecords parsed;
  constexpr std::size_t kHeader = sizeof(inotify_event);
  std::size_t offset = 0;
  // The offset never passes the end, so this unsigned subtraction cannot wrap; empty input or a
  // tail shorter than a header ends the loop.
  while (bytes.size() - offset >= kHeader) {
    inotify_event header;
    std::memcpy(&header, bytes.data() + offset, kHeader);  // the buffer may be unaligned
    const std::size_t nameBytes = header.len;
    // A record whose name is cut short is left out whole, and `consumed` then stops at its header.
    if (nameBytes > bytes.size() - offset - kHeader) break;

    InotifyRecord record;
    record.watch = header.wd;
    record.mask = header.mask;
    record.cookie = header.cookie;
    const auto* name = reinterpret_cast<const char*>(bytes.data() + offset + kHeader);
    // The length counts the NUL padding: "a.txt" in a 16-byte field gives 5 characters, while the
    // offset still advances by all 16. A length of 0 gives an empty name.
    record.name.assign(name, strnlen(name, nameBytes));
    parsed.records.push_back(std::move(record));
    offset += kHeader + nameBytes;
  }
  parsed.consumed = offset;
  return parsed;
}

FileEventFlags fileEventFlagsForItem(std::uint32_t mask) {
  struct Mapping {
    std::uint32_t inotify;
    FileEventFlags flags;
  };
  static constexpr Mapping kMappings[] = {
      {IN_CREATE, FileEventFlag::ItemCreated},      {IN_DELETE, FileEventFlag::ItemRemoved},
      {IN_MOVED_FROM, FileEventFlag::ItemRenamed},  {IN_MOVED_TO, FileEventFlag::ItemRenamed},
      {IN_MODIFY, FileEventFlag::ItemModified},     {IN_CLOSE_WRITE, FileEventFlag::ItemModified},
      {IN_ATTRIB, FileEventFlag::ItemInodeMetaMod}, {IN_Q_OVERFLOW, FileEventFlag::KernelDropped},
  };
  FileEventFlags flags = 0;
  // Bits accumulate, so IN_CREATE with IN_ISDIR gives ItemCreated and ItemIsDir; a mask with no
  // mapped bit, such as IN_IGNORED, gives 0.
  for (const auto& mapping : kMappings) {
    if (mask & mapping.inotify) flags |= mapping.flags;
  }
  // The folder bit describes an event; alone it reports nothing.
  if (flags != 0 && (mask & IN_ISDIR)) flags |= FileEventFlag::ItemIsDir;
  return flags;
}

}  // namespace dapplin
