// dapplin-cache: inspects the folder size cache file.
//   dapplin-cache path         prints the file's location
//   dapplin-cache dump [FILE]  prints the entries of FILE (default: the location), sorted by
//                              key: KEYHEX<TAB>BYTES<TAB>complete|incomplete<TAB>DATE, with a
//                              fifth column "expired" for entries the next start would drop
//   dapplin-cache key PATH     prints the key under which the size of folder PATH is kept
//   dapplin-cache --help       prints the usage to standard output
// The file is read as the program reads it, so a file that Dapplin would ignore (or one in
// a folder that it would not trust) gives the reason on standard error and exit status 1.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Dapplin/platform/Date.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/posix/SystemClock.hpp"
#include "Dapplin/platform/posix/UserFolders.hpp"
#include "Dapplin/sizing/CacheFile.hpp"

namespace {

using dapplin::FolderSizeCache;
namespace cachefile = dapplin::cachefile;

constexpr const char* kUsage = "usage: dapplin-cache path | dump [FILE] | key PATH\n";
constexpr const char* kHelp =
    "Inspects Dapplin's folder size cache.\n"
    "  path         print the cache file's location\n"
    "  dump [FILE]  print the entries of FILE (default: the cache file), sorted by key:\n"
    "               KEYHEX<TAB>BYTES<TAB>complete|incomplete<TAB>DATE[<TAB>expired]\n"
    "  key PATH     print the key under which the size of folder PATH is kept\n";

// The location for this user, worked out once.
const std::optional<std::string>& cacheFileURL() {
  static const std::optional<std::string> location = [] {
    const auto folder = dapplin::cacheFolder(dapplin::UserFoldersEnvironment::current());
    return folder ? std::optional(cachefile::cacheFilePath(*folder)) : std::nullopt;
  }();
  return location;
}

int printPath() {
  const auto& path = cacheFileURL();
  if (!path) {
    std::fprintf(stderr, "no home folder to put the cache in\n");
    return 1;
  }
  std::printf("%s\n", path->c_str());
  return 0;
}

int dump(const std::string& path) {
  dapplin::PosixPrivateFolders folders;
  const cachefile::Reading reading = cachefile::read(folders, path);
  if (!reading) {
    const cachefile::ReadFailure& failure = reading.error();
    if (failure.status == cachefile::ReadFailure::Status::noFile) {
      std::fprintf(stderr, "%s\n", failure.reason.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), failure.reason.c_str());
    }
    return 1;
  }
  std::vector<const cachefile::Entries::value_type*> sorted;
  for (const auto& pair : *reading) sorted.push_back(&pair);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  const dapplin::Date now = dapplin::SystemClock().now();
  for (const auto* pair : sorted) {
    const auto& entry = pair->second;
    std::printf(
        "%s\t%lld\t%s\t%s%s\n", dapplin::hex(pair->first).c_str(),
        static_cast<long long>(entry.size.bytes), entry.size.incomplete ? "incomplete" : "complete",
        dapplin::iso8601(entry.date).c_str(), cachefile::isExpired(entry, now) ? "\texpired" : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "path") return printPath();
  if (!args.empty() && args.size() <= 2 && args[0] == "dump") {
    // The folder is opened by its absolute path, as the program opens its own.
    if (args.size() == 2) return dump(std::filesystem::absolute(args[1]).lexically_normal());
    const auto& path = cacheFileURL();
    if (!path) return printPath();
    return dump(*path);
  }
  if (args.size() == 2 && args[0] == "key") {
    std::printf("%s\n", dapplin::hex(FolderSizeCache::key(args[1])).c_str());
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
