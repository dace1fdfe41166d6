#include "Dapplin/sizing/CacheFile.hpp"

#include <algorithm>
#include <functional>

#include "Dapplin/platform/Path.hpp"
#include "Dapplin/platform/PropertyList.hpp"

namespace dapplin::cachefile {
namespace {

// The file needs three levels of containers: the top array, an entry's dictionary and its
// "size" dictionary. Anything deeper is not a cache file, and is refused before it is read.
constexpr std::size_t kMaxNesting = 3;
// A full cache takes under 200 KB; a file twenty times that is not one of ours, and is not
// read into memory at all.
constexpr std::size_t kMaxFileBytes = 4 << 20;

// No measurement gives a negative size; a file that holds one was not written by us.
bool isNegative(const FolderSizeCache::Entry& entry) { return entry.size.bytes < 0; }

// One member of a dictionary of exactly the given two keys; absent when the dictionary has
// other or fewer members. Keys are unique already (the decoder refuses duplicates).
const plist::Dictionary* exactly(const plist::Value& value, std::string_view first,
                                 std::string_view second) {
  const auto* dictionary = value.as<plist::Dictionary>();
  if (!dictionary || dictionary->size() != 2) return nullptr;
  for (const auto& member : *dictionary) {
    if (member.key != first && member.key != second) return nullptr;
  }
  return dictionary;
}

const plist::Value& member(const plist::Dictionary& dictionary, std::string_view key) {
  return std::find_if(dictionary.begin(), dictionary.end(),
                      [&](const plist::Member& m) { return m.key == key; })
      ->value;
}

// The entry held by one value of the top-level array, or the reason it is none.
Result<FolderSizeCache::Entry, std::string> decodeEntry(const plist::Value& value) {
  const auto* entry = exactly(value, "size", "date");
  if (!entry) return "is not a dictionary of exactly \"size\" and \"date\"";
  const auto* size = exactly(member(*entry, "size"), "bytes", "incomplete");
  if (!size) {
    return "has a \"size\" that is not a dictionary of exactly \"bytes\" and \"incomplete\"";
  }
  const auto* bytes = member(*size, "bytes").as<std::int64_t>();
  const auto* incomplete = member(*size, "incomplete").as<bool>();
  const auto* date = member(*entry, "date").as<plist::DateValue>();
  // Of several wrong members, the date is named before "incomplete", and that before "bytes".
  if (!date) return "has a \"date\" that is not a date";
  if (!incomplete) return "has an \"incomplete\" that is not a boolean";
  if (!bytes) return "has \"bytes\" that are not an integer";
  return FolderSizeCache::Entry{FolderSize{*bytes, *incomplete}, date->seconds};
}

// The file at `path` in its open folder.
Reading readIn(PrivateFolder& folder, const std::string& path) {
  using Status = ReadFailure::Status;
  auto contents = folder.read(lastComponent(path), kMaxFileBytes);
  if (!contents.has_value()) {
    const FolderFailure& failure = contents.error();
    if (failure.error == FolderError::missing) {
      return ReadFailure{Status::noFile, "no cache file at " + path};
    }
    return ReadFailure{
        failure.error == FolderError::tooLarge ? Status::undecodable : Status::unreadable,
        failure.detail};
  }
  Decoding decoding = decode(contents.value());
  if (!decoding) {
    return ReadFailure{decoding.error().tooManyKeys ? Status::tooManyKeys : Status::undecodable,
                       std::move(decoding.error().reason)};
  }
  return std::move(*decoding);
}

}  // namespace

std::string cacheFilePath(const std::string& cacheHome) {
  const std::string base = cacheHome.ends_with('/') ? cacheHome : cacheHome + "/";
  return base + std::string(folderName) + "/" + std::string(fileName);
}

std::vector<std::uint8_t> encode(const Entries& entries) {
  std::vector<const Entries::value_type*> sorted;
  sorted.reserve(entries.size());
  for (const auto& pair : entries) sorted.push_back(&pair);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

  plist::Array top;
  top.reserve(2 * entries.size());
  for (const auto* pair : sorted) {
    const auto& [key, entry] = *pair;
    top.emplace_back(plist::Data(key.begin(), key.end()));
    top.emplace_back(plist::Dictionary{
        {"size",
         plist::Dictionary{{"bytes", entry.size.bytes}, {"incomplete", entry.size.incomplete}}},
        {"date", plist::DateValue{entry.date}},
    });
  }
  // Our own keys are ASCII, the only thing the encoder can refuse.
  return *plist::encode(plist::Value(std::move(top)));
}

Decoding decode(std::span<const std::uint8_t> bytes) {
  const plist::Decoded decoded = plist::decode(bytes, {.maxDepth = kMaxNesting});
  if (!decoded) return Refusal{std::string(plist::describe(decoded.error()))};
  const auto* top = decoded->as<plist::Array>();
  if (!top) return Refusal{"top level is not an array"};
  if (top->size() % 2 != 0) return Refusal{"top level has an odd number of elements"};
  const std::size_t pairs = top->size() / 2;
  Entries entries;
  entries.reserve(std::min(pairs, FolderSizeCache::entryLimit + 1));
  for (std::size_t i = 0; i < top->size(); i += 2) {
    const std::string which = "entry " + std::to_string(i / 2) + " ";
    const auto* key = (*top)[i].as<plist::Data>();
    if (!key || key->size() != FolderSizeCache::Key().size()) {
      return Refusal{which + "has a key that is not data of 32 bytes"};
    }
    auto entry = decodeEntry((*top)[i + 1]);
    if (!entry) return Refusal{which + entry.error()};
    FolderSizeCache::Key k;
    std::copy(key->begin(), key->end(), k.begin());
    entries.insert_or_assign(k, *entry);
    // Refused as soon as it is certain: a crafted file of many keys must cost no more than a
    // full cache does.
    if (entries.size() > FolderSizeCache::entryLimit) {
      return Refusal{.reason = "more than " + std::to_string(FolderSizeCache::entryLimit) +
                               " distinct keys (" + std::to_string(pairs) + " pairs)",
                     .tooManyKeys = true};
    }
  }
  return entries;
}

Reading read(PrivateFolders& folders, const std::string& path) {
  auto folder = folders.open(parentFolder(path), PrivateFolders::Opening::existing);
  if (!folder.has_value()) {
    if (folder.error().error == FolderError::missing) {
      return ReadFailure{ReadFailure::Status::noFile, "no cache file at " + path};
    }
    return ReadFailure{ReadFailure::Status::unreadable, folder.error().detail};
  }
  return readIn(*folder.value(), path);
}

bool isExpired(const FolderSizeCache::Entry& entry, Date now) {
  return !(entry.date >= now - maxAge);
}

Entries load(PrivateFolders& folders, const std::string& path, Date now) {
  Reading reading = read(folders, path);
  if (!reading) return {};
  std::erase_if(*reading, [now](const auto& pair) {
    return isExpired(pair.second, now) || isNegative(pair.second);
  });
  return std::move(*reading);
}

Entries merge(const Entries& ours, const Entries& onDisk, const SaveContext& context) {
  // A date after now (a clock set wrong, a crafted file) counts as now, or it would win every
  // merge and outlive every eviction.
  const auto asOfNow = [now = context.now](Date date) { return std::min(date, now); };
  Entries merged = ours;
  for (const auto& [key, theirs] : onDisk) {
    if (isNegative(theirs)) continue;
    const auto found = merged.find(key);
    if (found == merged.end()) {
      // Gone from ours although the file still holds it exactly as we loaded it: we removed
      // it. Anything else is another run's, whenever it measured it: its save may come well
      // after our load.
      const auto known = context.loaded.find(key);
      const bool removedByUs = known != context.loaded.end() && known->second == theirs;
      if (!removedByUs) merged.emplace(key, theirs);
    } else if (asOfNow(theirs.date) > asOfNow(found->second.date)) {
      found->second = theirs;
    }
  }
  std::erase_if(merged, [&](const auto& pair) { return isExpired(pair.second, context.now); });
  if (merged.size() > FolderSizeCache::entryLimit) {
    // The date of the entryLimit-th newest entry: everything earlier goes, and of the
    // entries of that very date only as many stay as fit.
    std::vector<Date> dates;
    dates.reserve(merged.size());
    for (const auto& pair : merged) dates.push_back(asOfNow(pair.second.date));
    const auto cut = dates.begin() + (FolderSizeCache::entryLimit - 1);
    std::nth_element(dates.begin(), cut, dates.end(), std::greater<>());
    const Date earliestKept = *cut;
    const auto newer =
        std::count_if(dates.begin(), dates.end(), [&](Date date) { return date > earliestKept; });
    auto ofThatDateKept = static_cast<std::ptrdiff_t>(FolderSizeCache::entryLimit) - newer;
    std::erase_if(merged, [&](const auto& pair) {
      const Date date = asOfNow(pair.second.date);
      if (date > earliestKept) return false;
      if (date == earliestKept && ofThatDateKept > 0) {
        --ofThatDateKept;
        return false;
      }
      return true;
    });
  }
  return merged;
}

void SaveFailures::failed(const std::string& message) {
  if (message == last) return;
  last = message;
  log.message(message);
}

bool save(PrivateFolders& folders, const FolderSizeCache& cache, const std::string& path,
          const SaveContext& context, SaveFailures& failures) {
  const auto failed = [&](const std::string& reason) {
    failures.failed(std::string(saveFailedMessage) + " at " + path + ": " + reason + ".");
    return false;
  };
  auto folder = folders.open(parentFolder(path), PrivateFolders::Opening::createMissing);
  if (!folder.has_value()) return failed("its folder: " + folder.error().detail);
  // Held for the read, the merge and the write: another run's save in between would be
  // lost otherwise.
  auto lock = folder.value()->lock(lockName);
  if (!lock.has_value()) return failed("its lock file: " + lock.error().detail);
  // Under the lock no other save is writing: every temporary here is a killed save's.
  folder.value()->removeLeftovers(lastComponent(path), 0);
  const Reading onDisk = readIn(*folder.value(), path);
  const Entries none;  // a file that cannot be read adds nothing to ours
  const auto written = folder.value()->replace(
      lastComponent(path), encode(merge(cache.entries, onDisk ? *onDisk : none, context)));
  if (!written.has_value()) return failed(written.error().detail);
  failures.succeeded();
  return true;
}

bool save(PrivateFolders& folders, const FolderSizeCache& cache, const std::string& path,
          const SaveContext& context, Log& log) {
  SaveFailures failures(log);
  return save(folders, cache, path, context, failures);
}

}  // namespace dapplin::cachefile
