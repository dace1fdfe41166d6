/*
 * Checks PosixPrivateFolders against real folders on disk, each test in a temporary folder of its
 * own. A path is first opened, which is where type, owner and permission bits are judged; the
 * folder object this returns then does the locking, the reading and replacing of files and the
 * removal of leftovers. Cases that need a file or folder owned by another user run only as root
 * and are passed over otherwise.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "tests/support/CacheFileHelpers.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ResultPrinting.hpp"

namespace dapplin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TemporaryFolder;
using Opening = PrivateFolders::Opening;

bool isRoot() { return ::geteuid() == 0; }

// Whether the folder opens, or the error that refused it.
Result<void, FolderError> openOutcome(const std::string& path, Opening opening) {
  // The opened folder is dropped on return, so two calls in a row share nothing but what is on
  // disk.
  PosixPrivateFolders folders;
  auto opened = folders.open(path, opening);
  if (opened.has_value()) return {};
  return opened.error().error;
}

void age(const std::string& path, double seconds) {
  // UTIME_OMIT leaves the access time alone; the modification time becomes now minus the given
  // seconds, so 7200 means two hours ago.
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - static_cast<time_t>(seconds), 0}};
  // A failed ASSERT leaves just this helper, not the calling test, which goes on with the failure
  // recorded.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(PosixPrivateFolders, OpensOnlyAFolderThatIsOursAlone) {
  struct Case {
    const char* name;
    std::function<void(const TemporaryFolder&)> make;  // makes f / "folder"
    Result<void, FolderError> outcome;
    bool needsRoot = false;
    const char* path = "folder";
  };
  const Case cases[] = {
      {"ours, 0700", [](auto& f) { fs::create_directory(f / "folder"); }, {}},
      {"ours, 0755",
       [](auto& f) {
         // The mode given at creation is filtered by the umask, but chmod is not, so the bits
         // under test are set in a second step.
         fs::create_directory(f / "folder");
         ::chmod((f / "folder").c_str(), 0755);
       },
       {}},
      {"reached through a linked parent",
       [](auto& f) {
         fs::create_directories(f / "real/folder");
         fs::create_directory_symlink(f / "real", f / "up");
       },
       {},
       false,
       "up/folder"},
      {"missing", [](auto&) {}, FolderError::missing},
      {"a file", [](auto& f) { testing::writeFile(f / "folder", {1}); }, FolderError::notAFolder},
      {"a link to a folder of ours",
       [](auto& f) {
         fs::create_directory(f / "target");
         fs::create_directory_symlink(f / "target", f / "folder");
       },
       FolderError::symbolicLink},
      {"a dangling link",
       [](auto& f) { fs::create_directory_symlink(f / "nowhere", f / "folder"); },
       FolderError::symbolicLink},
      {"group-writable",
       [](auto& f) {
         // Under a common umask of 022 the group's write bit would be lost at creation; chmod
         // makes sure it is there to be refused.
         fs::create_directory(f / "folder");
         ::chmod((f / "folder").c_str(), 0770);
       },
       FolderError::openToOthers},
      {"world-writable and sticky, like /tmp",
       [](auto& f) {
         fs::create_directory(f / "folder");
         ::chmod((f / "folder").c_str(), 01777);
       },
       FolderError::openToOthers},
      {"another user's",
       [](auto& f) {
         fs::create_directory(f / "folder");
         ::chown((f / "folder").c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId);
       },
       FolderError::foreignOwner, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !isRoot()) continue;  // only root can give a folder away
    TemporaryFolder f;
    c.make(f);
    const std::string path = f / c.path;
    struct stat before {};
    ::lstat(path.c_str(), &before);
    // A missing folder is the one case where the two ways of opening differ: existing reports it,
    // createMissing makes it and succeeds.
    const bool missing = c.outcome == Unexpected(FolderError::missing);
    // This has to come before the createMissing call, which would make the missing folder and so
    // change the answer.
    EXPECT_EQ(openOutcome(path, Opening::existing), c.outcome);
    const Result<void, FolderError> created = missing ? Result<void, FolderError>() : c.outcome;
    EXPECT_EQ(openOutcome(path, Opening::createMissing), created);
    if (!c.outcome && !missing) {
      struct stat after {};
      ::lstat(path.c_str(), &after);
      // The mode holds the file type as well as the permission bits, and lstat does not follow
      // links, so a link replaced by a folder would show here too.
      EXPECT_EQ(after.st_mode, before.st_mode);  // a refused folder is left as it is
    }
  }
  EXPECT_EQ(openOutcome("relative/folder", Opening::createMissing),
            Unexpected(FolderError::failed));
}

TEST(PosixPrivateFolders, CreatesEachMissingComponentWithExactlyOwnerOnlyAccess) {
  // Mask 000 lets through whatever bits are asked for, so too wide a request would show. Mask 0277
  // cuts 0700 down to 0500, which has no write bit for the owner, so an ordinary user could not
  // create b inside a without correcting the mode first.
  for (mode_t mask : {mode_t{000}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TemporaryFolder f;
    fs::create_directory(f / "kept");
    ::chmod((f / "kept").c_str(), 0755);
    // The umask belongs to the whole process, so it is put back before the checks and before the
    // next round makes its folders.
    const mode_t previous = ::umask(mask);
    EXPECT_TRUE(openOutcome(f / "kept/a/b", Opening::createMissing).has_value());
    ::umask(previous);
    EXPECT_EQ(testing::permissions(f / "kept"), 0755u);
    EXPECT_EQ(testing::permissions(f / "kept/a"), 0700u);
    EXPECT_EQ(testing::permissions(f / "kept/a/b"), 0700u);
  }
}

TEST(PosixPrivateFolders, ALockExcludesEveryOtherOpeningOfTheLockFile) {
  TemporaryFolder f;
  PosixPrivateFolders folders;
  auto folder = folders.open(f.path(), Opening::existing);
  ASSERT_TRUE(folder.has_value());
  const std::string lockFile = f / ".lock";
  // An flock lock belongs to one opening of a file, so a second open conflicts even within the
  // same process. LOCK_NB makes the attempt return at once instead of waiting, and closing the
  // descriptor gives up a lock just gained.
  const auto othersCanLock = [&] {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return locked;
  };
  {
    auto held = folder.value()->lock(".lock");
    ASSERT_TRUE(held.has_value()) << held.error().detail;
    // This also shows that the lock file exists, as othersCanLock returns false for a file it
    // cannot open too.
    EXPECT_EQ(testing::permissions(lockFile), 0600u);
    EXPECT_FALSE(othersCanLock());
    EXPECT_EQ(testing::inChild([&] { return othersCanLock() ? 1 : 0; }), 0);
  }
  // The lock object went out of scope with the block above, and that alone must free the lock.
  EXPECT_TRUE(othersCanLock());
  EXPECT_TRUE(fs::exists(lockFile));  // removing a lock file races with its next user
}

TEST(PosixPrivateFolders, RemovesOnlyOldTemporariesOfOursNamedAfterTheFile) {
  TemporaryFolder f;
  struct Item {
    const char* name;
    double age;
    bool removed;
    bool foreign = false;
    bool folder = false;
  };
  // A removable name is a dot, the file's name, a dot and six letters or digits: Ab3xYz fits,
  // while five or seven characters or a hyphen do not. The 3500-second item stays 100 seconds
  // under the limit, which leaves time for a slow run.
  const Item items[] = {
      {".sizes-v1.plist.Ab3xYz", 7200, true},
      {".sizes-v1.plist.000000", 3600, true},
      {".sizes-v1.plist.QQQQQQ", 3500, false},  // a save of another process may be writing it
      {".sizes-v1.plist.lock", 7200, false},
      {".sizes-v1.plist.Ab3xY", 7200, false},
      {".sizes-v1.plist.Ab3xYzz", 7200, false},
      {".sizes-v1.plist.Ab-xYz", 7200, false},
      {"sizes-v1.plist", 7200, false},
      {"sizes-v1.plist.Ab3xYz", 7200, false},
      {".other.plist.Ab3xYz", 7200, false},
      {".sizes-v1.plist.Folder", 7200, false, false, true},
      {".sizes-v1.plist.Theirs", 7200, false, true},
  };
  for (const auto& item : items) {
    if (item.foreign && !isRoot()) continue;
    const std::string path = f / item.name;
    if (item.folder) {
      fs::create_directory(path);
    } else {
      testing::writeFile(path, {1, 2, 3});
    }
    if (item.foreign) ::chown(path.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId);
    // The time is set last because writing the file would set it to now again.
    age(path, item.age);
  }
  PosixPrivateFolders folders;
  auto folder = folders.open(f.path(), Opening::existing);
  ASSERT_TRUE(folder.has_value());
  auto removed = folder.value()->removeLeftovers("sizes-v1.plist", 3600);
  ASSERT_TRUE(removed.has_value());
  // These are the 7200 and 3600 second items at the top of the table; the count is the same
  // whether or not the foreign item was made.
  EXPECT_EQ(removed.value(), 2u);
  for (const auto& item : items) {
    SCOPED_TRACE(item.name);
    if (item.foreign && !isRoot()) continue;
    // symlink_status looks at the entry itself, so a link would count as present even if its
    // target were gone.
    EXPECT_EQ(fs::exists(fs::symlink_status(f / item.name)), !item.removed);
  }
}

TEST(PosixPrivateFolders, NamesAreSingleComponents) {
  TemporaryFolder f;
  fs::create_directory(f / "inner");
  testing::writeFile(f / "inner/file", {1});
  PosixPrivateFolders folders;
  auto folder = folders.open(f.path(), Opening::existing);
  ASSERT_TRUE(folder.has_value());
  const std::uint8_t byte = 7;
  // The first name leads to a file that exists, so a failed read there comes from the name and not
  // from an absent file.
  for (const char* name : {"inner/file", "..", ".", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(folder.value()->read(name, 100).has_value());
    EXPECT_FALSE(folder.value()->replace(name, {&byte, 1}).has_value());
    EXPECT_FALSE(folder.value()->lock(name).has_value());
  }
  // The byte is still 1, so the replace with 7 did not reach the file through the slash.
  EXPECT_EQ(testing::readFile(f / "inner/file"), testing::Bytes{1});
  // The refused calls left no lock file or temporary behind in the folder either.
  EXPECT_THAT(testing::folderListing(f.path()), ElementsAre("inner"));
}

}  // namespace
}  // namespace dapplin
