/*
 * Reads the kernel's mount list in pieces of up to 16384 bytes, since a proc file reports no size
 * to allocate for, and appends each until read gives no more.
 */
#include "Dapplin/platform/posix/MountTable.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>

namespace dapplin {

std::string readMountTable() {
  const int descriptor = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return {};
  std::string text;
  std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t length = read(descriptor, buffer.data(), buffer.size());
    if (length <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(length));
  }
  close(descriptor);
  return text;
}

}  // namespace dapplin
