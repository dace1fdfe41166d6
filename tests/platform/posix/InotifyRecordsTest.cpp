/*
 * Builds byte buffers shaped like the output of an inotify read and checks how parseInotifyRecords
 * splits them into records, and how fileEventFlagsForItem translates their masks. The buffers come
 * from append, so no kernel watch is involved and damaged input can be made at will. Parsing is
 * judged by two results together: the records found and the count of bytes consumed, which must
 * end on a record boundary.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <ostream>

#include "Dapplin/platform/posix/InotifyRecords.hpp"

namespace dapplin {

std::ostream& operator<<(std::ostream& out, const InotifyRecord& record) {
  // The hex setting stays on a stream until it is changed, so std::dec is needed before the
  // cookie; without it cookie 42 would print as 2a.
  return out << "{wd " << record.watch << ", mask 0x" << std::hex << record.mask << std::dec
             << ", cookie " << record.cookie << ", \"" << record.name << "\"}";
}

namespace {

using namespace FileEventFlag;
using ::testing::ElementsAre;

// Appends one record as the kernel lays it out: the header, then `nameBytes` bytes holding
// the name and NUL padding.
void append(std::vector<std::uint8_t>& bytes, int wd, std::uint32_t mask, std::uint32_t cookie,
            const std::string& name, std::uint32_t nameBytes) {
  inotify_event header{};
  header.wd = wd;
  header.mask = mask;
  header.cookie = cookie;
  // The length counts the whole name field with its padding, not the characters of the name:
  // "a.txt" in a 16-byte field gives 16.
  header.len = nameBytes;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&header);
  bytes.insert(bytes.end(), raw, raw + sizeof header);
  std::vector<std::uint8_t> field(nameBytes, 0);
  // The smaller of the two sizes bounds the copy. A name as long as its field leaves no NUL behind
  // it, which the "abcd" record with 4 bytes relies on.
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), nameBytes), field.begin());
  bytes.insert(bytes.end(), field.begin(), field.end());
}

TEST(InotifyRecordsTest, ReadsRecordsWithAndWithoutNames) {
  std::vector<std::uint8_t> bytes;
  append(bytes, 3, IN_CREATE, 0, "a.txt", 16);
  append(bytes, 3, IN_ATTRIB | IN_ISDIR, 0, "", 0);  // the watched folder itself
  append(bytes, -1, IN_Q_OVERFLOW, 0, "", 0);
  append(bytes, 7, IN_MOVED_FROM, 42, "abcd", 4);  // a name that fills its field, no NUL
  append(bytes, 7, IN_MOVED_TO, 42, "ü-name", 32);

  const auto parsed = parseInotifyRecords(bytes);
  EXPECT_EQ(parsed.consumed, bytes.size());
  EXPECT_THAT(parsed.records, ElementsAre(InotifyRecord{3, IN_CREATE, 0, "a.txt"},
                                          InotifyRecord{3, IN_ATTRIB | IN_ISDIR, 0, ""},
                                          InotifyRecord{-1, IN_Q_OVERFLOW, 0, ""},
                                          InotifyRecord{7, IN_MOVED_FROM, 42, "abcd"},
                                          InotifyRecord{7, IN_MOVED_TO, 42, "ü-name"}));
}

TEST(InotifyRecordsTest, StopsBeforeAPartialOrOverlongRecord) {
  std::vector<std::uint8_t> whole;
  append(whole, 1, IN_DELETE, 0, "kept", 16);
  // With a 16-byte header and a 16-byte name field this is 32. It serves both as the offset of the
  // second record's header and as the point where parsing must stop.
  const std::size_t first = whole.size();

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto bytes = whole;
    bytes.insert(bytes.end(), 5, 0);  // part of a header
    cases.push_back({"partial header", bytes});
  }
  {
    auto bytes = whole;
    append(bytes, 1, IN_CREATE, 0, "cut", 16);
    bytes.resize(bytes.size() - 1);  // the name field one byte short
    cases.push_back({"name past the end", bytes});
  }
  {
    auto bytes = whole;
    append(bytes, 1, IN_CREATE, 0, "", 0);
    inotify_event header;
    // The header is copied out, changed and copied back, because a byte vector holds no
    // inotify_event object that could be edited in place.
    std::memcpy(&header, bytes.data() + first, sizeof header);
    // In 32-bit arithmetic 16 + 0xFFFFFFFF wraps to 15, which would seem to fit in the buffer.
    header.len = 0xFFFFFFFF;  // a length that would wrap a careless sum
    std::memcpy(bytes.data() + first, &header, sizeof header);
    cases.push_back({"huge name length", bytes});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseInotifyRecords(c.bytes);
    // The damaged tail is left unconsumed, and the whole record before it is still delivered.
    EXPECT_EQ(parsed.consumed, first);
    EXPECT_THAT(parsed.records, ElementsAre(InotifyRecord{1, IN_DELETE, 0, "kept"}));
  }
  EXPECT_TRUE(parseInotifyRecords({}).records.empty());
}

TEST(InotifyRecordsTest, ReadsAnUnalignedBuffer) {
  // The extra byte, cut off again by subspan, puts the header one byte past the start of the
  // allocation, where its integer fields are misaligned.
  std::vector<std::uint8_t> bytes{0xAA};
  append(bytes, 9, IN_MODIFY, 0, "f", 16);
  const auto parsed = parseInotifyRecords(std::span(bytes).subspan(1));
  EXPECT_THAT(parsed.records, ElementsAre(InotifyRecord{9, IN_MODIFY, 0, "f"}));
}

TEST(InotifyRecordsTest, MapsMasksOntoFileEventFlags) {
  constexpr std::uint32_t kUnknownBit = 0x00100000;  // no inotify event uses it
  struct Case {
    const char* name;
    std::uint32_t mask;
    FileEventFlags expected;
  };
  // Bits without a meaning here are dropped without spoiling the others, and IN_ISDIR adds
  // ItemIsDir to a change but yields 0 by itself.
  const Case cases[] = {
      {"created", IN_CREATE, ItemCreated},
      {"deleted", IN_DELETE, ItemRemoved},
      {"moved away", IN_MOVED_FROM, ItemRenamed},
      {"moved in", IN_MOVED_TO, ItemRenamed},
      {"written", IN_MODIFY, ItemModified},
      {"closed after writing", IN_CLOSE_WRITE, ItemModified},
      {"attributes", IN_ATTRIB, ItemInodeMetaMod},
      {"folder created", IN_CREATE | IN_ISDIR, ItemCreated | ItemIsDir},
      {"folder deleted", IN_DELETE | IN_ISDIR, ItemRemoved | ItemIsDir},
      {"queue overflow", IN_Q_OVERFLOW, KernelDropped},
      {"unknown bit alone", kUnknownBit, 0},
      {"unknown bit with a creation", kUnknownBit | IN_CREATE, ItemCreated},
      {"folder bit alone", IN_ISDIR, 0},
      {"reads and opens are not changes", IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE, 0},
      {"a watch removed", IN_IGNORED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileEventFlagsForItem(c.mask), c.expected);
  }
}

}  // namespace
}  // namespace dapplin
