// The cache file's folder must be the user's alone: a folder someone else can change, or a
// link someone planted, would let them choose what the program reads or where it writes
// (as root, with a user's XDG_CACHE_HOME, anywhere).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/support/CacheFileHelpers.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/RecordingLog.hpp"

namespace dapplin {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TemporaryFolder;

constexpr Date kNow = 800000000.0;

cachefile::Entries entries(std::size_t first, std::size_t count) {
  cachefile::Entries result;
  for (std::size_t n = first; n < first + count; ++n) {
    result[testing::keyNumber(n)] = FolderSizeCache::Entry{{4096, false}, kNow};
  }
  return result;
}

// Every file below `root`, with its bytes, not following links.
std::map<std::string, Bytes> contents(const std::string& root) {
  std::map<std::string, Bytes> found;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    found[item.path().string()] = item.is_symlink()        ? Bytes{'@'}
                                  : item.is_regular_file() ? testing::readFile(item.path())
                                                           : Bytes{};
  }
  return found;
}

TEST(CacheFileTrust, AFolderOthersCanChangeIsNeitherReadNorWritten) {
  const bool root = ::geteuid() == 0;
  const Bytes planted = cachefile::encode(entries(0, 3));
  struct Case {
    const char* name;
    // Makes base/local.dapplin.RedudaZevur in the base folder `base` of the test folder.
    std::function<void(const TemporaryFolder&, const std::string& base)> make;
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"another user's link to a folder of ours",
       [&](const TemporaryFolder& f, const std::string& base) {
         fs::create_directory(f / "ours");
         testing::writeFile(f / "ours/sizes-v1.plist", planted);
         // The other user may write in the base folder (it is theirs, as with sudo -E).
         ::chown(base.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId);
         const std::string target = f / "ours";
         const std::string link = base + "/local.dapplin.RedudaZevur";
         ASSERT_EQ(testing::inChild([&] { return ::symlink(target.c_str(), link.c_str()); },
                                    /*unprivileged=*/true),
                   0);
       }},
      {"another user's folder",
       [&](const TemporaryFolder&, const std::string& base) {
         ::chown(base.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId);
         const std::string folder = base + "/local.dapplin.RedudaZevur";
         ASSERT_EQ(testing::inChild(
                       [&] {
                         if (::mkdir(folder.c_str(), 0700) != 0) return 1;
                         testing::writeFile(folder + "/sizes-v1.plist", planted);
                         return 0;
                       },
                       /*unprivileged=*/true),
                   0);
       },
       true},
      {"our folder, writable by its group",
       [&](const TemporaryFolder&, const std::string& base) {
         fs::create_directory(base + "/local.dapplin.RedudaZevur");
         ::chmod((base + "/local.dapplin.RedudaZevur").c_str(), 0770);
         testing::writeFile(base + "/local.dapplin.RedudaZevur/sizes-v1.plist", planted);
       }},
      {"our folder, writable by everyone",
       [&](const TemporaryFolder&, const std::string& base) {
         fs::create_directory(base + "/local.dapplin.RedudaZevur");
         ::chmod((base + "/local.dapplin.RedudaZevur").c_str(), 0777);
         testing::writeFile(base + "/local.dapplin.RedudaZevur/sizes-v1.plist", planted);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;  // only root can act as another user
    TemporaryFolder f;
    ::chmod(f.path().c_str(), 0755);
    const std::string base = f / "cache";
    fs::create_directory(base);
    c.make(f, base);
    const auto before = contents(f.path());
    const std::string path = cachefile::cacheFilePath(base);
    PosixPrivateFolders folders;

    EXPECT_THAT(cachefile::load(folders, path, kNow), IsEmpty());
    testing::RecordingLog log;
    FolderSizeCache cache;
    cache.entries = entries(10, 2);
    EXPECT_FALSE(cachefile::save(folders, cache, path, {{}, kNow}, log));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with(std::string(cachefile::saveFailedMessage) + " at " +
                                           path + ": "))
        << log.lines()[0];
    EXPECT_EQ(contents(f.path()), before);  // nothing written anywhere, nothing changed
  }
}

}  // namespace
}  // namespace dapplin
