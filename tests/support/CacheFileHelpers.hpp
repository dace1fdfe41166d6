#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Dapplin/sizing/FolderSizeCache.hpp"

namespace dapplin::testing {

using Bytes = std::vector<std::uint8_t>;

// A binary property list laid out by hand: the objects in order, then the offset table and
// the trailer, with every trailer field open to tampering.
struct Layout {
  Layout(std::vector<Bytes> objects, std::uint8_t offsetWidth = 1, std::uint8_t refWidth = 1,
         std::uint64_t top = 0, std::function<void(Bytes&)> patch = {})
      : objects(std::move(objects)),
        offsetWidth(offsetWidth),
        refWidth(refWidth),
        top(top),
        patch(std::move(patch)) {}

  std::vector<Bytes> objects;
  std::uint8_t offsetWidth = 1;
  std::uint8_t refWidth = 1;
  std::uint64_t top = 0;
  // Applied to the finished file, for damage that the fields above cannot express.
  std::function<void(Bytes&)> patch;

  Bytes build() const;
};

// Offsets of the trailer's fields from the end of a file.
inline constexpr std::size_t kOffsetWidthAt = 26, kRefWidthAt = 25, kCountAt = 24, kTopAt = 16,
                             kTableAt = 8;
void putBigEndian(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width);
Bytes bigEndian(std::uint64_t value, std::size_t width);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes ascii(const std::string& text);  // a 0x5n string object

// A folder under /tmp for one test, removed with everything in it at the end.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return root; }
  std::string operator/(const std::string& name) const { return root + "/" + name; }

 private:
  std::string root;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
std::vector<std::string> folderListing(const std::string& folder);  // names, sorted
unsigned permissions(const std::string& path);                      // st_mode & 07777

// Runs `body` in a child process and returns its exit status (or 128 + signal). With
// `unprivileged`, the child first drops to uid and gid 65534, so permission bits bind even
// when the tests run as root.
int inChild(const std::function<int()>& body, bool unprivileged = false);

struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs a program with extra environment settings ("NAME=value") and captures its output.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = {});

// The digest of "/folder N", for making distinct keys.
FolderSizeCache::Key keyNumber(std::size_t n);

}  // namespace dapplin::testing
