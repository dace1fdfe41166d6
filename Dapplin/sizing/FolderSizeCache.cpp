#include "Dapplin/sizing/FolderSizeCache.hpp"

namespace dapplin {

FolderSizeCache::Key FolderSizeCache::key(const std::string& path) { return sha256(path); }

std::optional<FolderSizeCache::Entry> FolderSizeCache::entry(const std::string& path) const {
  const auto found = entries.find(key(path));
  if (found == entries.end()) return std::nullopt;
  return found->second;
}

void FolderSizeCache::store(const std::optional<FolderSize>& result, const std::string& path,
                            Date now) {
  checked.insert(path);
  unreadable.erase(path);
  const Key k = key(path);
  if (!result) {
    entries.erase(k);
    return;
  }
  // A measurement that read nothing at all is shown as unreadable, not as "≥ 0 bytes".
  if (result->incomplete && result->bytes <= 0) {
    unreadable.insert(path);
    entries.erase(k);
    return;
  }
  entries.insert_or_assign(k, Entry{*result, now});
  if (entries.size() > entryLimit) {
    // Strictly earlier: among equal dates the first met in iteration order goes.
    auto oldest = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.date < oldest->second.date) oldest = it;
    }
    entries.erase(oldest);
  }
}

}  // namespace dapplin
