#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace dapplin::testing {

// A folder under the system's temporary directory, removed with everything below it when
// the object goes away. It is searchable by everyone (0755) so that a child process that
// dropped its privileges can walk it.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return base; }
  // `relative` below the root, as a path string.
  std::string path(const std::string& relative) const;

  // Folders on the way are created.
  void folder(const std::string& relative) const;
  void file(const std::string& relative, std::size_t bytes) const;
  // A file of `length` bytes of which only one byte at the end is written.
  void sparseFile(const std::string& relative, std::uint64_t length) const;

 private:
  std::filesystem::path base;
};

// The allocated bytes (st_blocks * 512) of the regular files below `root` (the root
// included when it is one), each inode once however many hard links it has, entering no
// other mount (nor a bind mount of the same file system) and following no symbolic link:
// a reckoning of lstat and std::filesystem alone, apart from the product's walker, to
// compare its measurements with.
std::int64_t reckonAllocatedBytes(const std::filesystem::path& root);

}  // namespace dapplin::testing
