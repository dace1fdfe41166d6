#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Dapplin/platform/Date.hpp"
#include "Dapplin/platform/Digest.hpp"
#include "Dapplin/sizing/FolderSize.hpp"

namespace dapplin {

// The last measured size of recently measured folders, keyed by the SHA-256 of the path,
// with two sets that live only while the program runs. A value: copies are independent.
// Owned by the controller and used on the main thread; `key` is pure.
struct FolderSizeCache {
  using Key = Sha256Digest;

  struct Entry {
    FolderSize size;
    Date date = 0;  // when the size was stored
    bool operator==(const Entry&) const = default;
  };

  // Every byte of the key counts: a key read from the file need not be a digest, and a
  // crafted file of keys that agree in some part must not pile them into one bucket.
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      std::uint64_t hash = 0;
      for (std::size_t at = 0; at < key.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, key.data() + at, sizeof word);
        hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
        hash ^= hash >> 29;
      }
      return static_cast<std::size_t>(hash);
    }
  };

  using Entries = std::unordered_map<Key, Entry, KeyHash>;

  // Largest number of entries kept; one more evicts the oldest.
  static constexpr std::size_t entryLimit = 2048;

  Entries entries;
  std::unordered_set<std::string> checked;     // stored since they last became needed
  std::unordered_set<std::string> unreadable;  // last measurement read nothing

  // The key of a path: SHA-256 of its UTF-8 bytes exactly as they are (no normalisation).
  static Key key(const std::string& path);

  // The entry of a path, however old.
  std::optional<Entry> entry(const std::string& path) const;

  // Records a measurement of `path` made at `now`.
  void store(const std::optional<FolderSize>& result, const std::string& path, Date now);
};

}  // namespace dapplin
