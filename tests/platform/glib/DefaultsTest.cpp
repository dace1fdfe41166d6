/*
 * Puts the settings stores through their public calls and compares the answers with the text left
 * on disk. A parameterized suite runs the same reads and writes on the key-file and in-memory
 * stores; the tests after it cover what only a file can show: its exact text, its replacement,
 * damage, and folders that are closed or open to others. Several of them write with one store and
 * read with a fresh one, since a store that wrote a value may answer from memory. Where ownership
 * or permissions matter, part of the work runs in an unprivileged child process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "Dapplin/platform/glib/KeyFileDefaults.hpp"
#include "Dapplin/platform/headless/InMemoryDefaults.hpp"
#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr const char* kVersionKey = "lastVersionShownAccessibilityHelp";
// At namespace scope because the captureless factory in the suite's instantiation uses it too.
PosixPrivateFolders folders;

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string, not an error.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller goes on.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Directory iteration has no set order, so the names are sorted to let tests compare them with a
// fixed list.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// What every Defaults promises, run against the key file and the in-memory store alike so
// that the demo's store cannot drift from the real one.
struct Store {
  // Becomes the suffix of the generated test names, so it must be unique and hold only letters,
  // digits or underscores.
  const char* name;
  std::function<std::unique_ptr<Defaults>(const fs::path& folder)> make;
};

class DefaultsContract : public ::testing::TestWithParam<Store> {
 protected:
  // Must stay declared above `defaults`, whose initializer calls tree.root(); members are built in
  // this order and destroyed in reverse, so the folder also outlives the store.
  testing::TempTree tree;
  std::unique_ptr<Defaults> defaults = GetParam().make(tree.root() / "config");
};

TEST_P(DefaultsContract, UnsetKeysReadAsFalseAndAbsent) {
  EXPECT_FALSE(defaults->boolForKey("paused"));
  EXPECT_EQ(defaults->stringForKey(kVersionKey), std::nullopt);
}

TEST_P(DefaultsContract, ValuesReadBackAsStored) {
  // Each value strains the key-file syntax: outer spaces a parser may strip, a newline that would
  // end the entry, separators, a comment sign, non-ASCII text and the escape character itself. All
  // go to one key, so the last, a backslash value, is what remains for the final check of this
  // test.
  const std::string strings[] = {
      "1.4",         "",           "  leading and trailing spaces  ",
      "two\nlines",  "a=b;c[d]#e", "caf\u00e9 \u00b7 \u2026",
      "back\\slash",
  };
  for (const std::string& value : strings) {
    SCOPED_TRACE(value);
    defaults->setString(kVersionKey, value);
    EXPECT_EQ(defaults->stringForKey(kVersionKey), value);
  }
  defaults->setBool("paused", true);
  EXPECT_TRUE(defaults->boolForKey("paused"));
  // A bool is stored as the word true or false, so it can be read back as a string as well.
  EXPECT_EQ(defaults->stringForKey("paused"), "true");
  defaults->setBool("paused", false);
  EXPECT_FALSE(defaults->boolForKey("paused"));
  EXPECT_EQ(defaults->stringForKey("paused"), "false");
  EXPECT_EQ(defaults->stringForKey(kVersionKey), "back\\slash");  // keys are independent
}

TEST_P(DefaultsContract, OnlyTrueAndOneReadAsTrue) {
  struct Case {
    const char* text;
    bool value;
  };
  const Case cases[] = {{"true", true}, {"1", true},    {"false", false},
                        {"0", false},   {"yes", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Written as a string and read as a bool: the meaning is decided on reading, and text such as
    // "yes" is stored without complaint but counts as false.
    defaults->setString("paused", c.text);
    EXPECT_EQ(defaults->boolForKey("paused"), c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, DefaultsContract,
    ::testing::Values(Store{"KeyFile",
                            [](const fs::path& folder) {
                              return std::make_unique<KeyFileDefaults>(folders, folder);
                            }},
                      Store{"InMemory",
                            [](const fs::path&) { return std::make_unique<InMemoryDefaults>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyFileDefaults, ValuesSurviveIntoTheNextRun) {
  testing::TempTree tree;
  const fs::path folder = tree.root() / "config" / "local.dapplin.RedudaZevur";
  {
    KeyFileDefaults first(folders, folder);
    // Constructing a store must leave the disk alone; the missing folder appears only with the
    // first write below.
    EXPECT_FALSE(fs::exists(folder)) << "reading creates nothing";
    first.setBool("paused", true);
    first.setString(kVersionKey, "1.4");
  }
  // The exact text is pinned: one group, and the keys in the order they were first set.
  EXPECT_EQ(readText(folder / "defaults.ini"),
            "[Dapplin]\npaused=true\nlastVersionShownAccessibilityHelp=1.4\n");

  KeyFileDefaults second(folders, folder);
  EXPECT_TRUE(second.boolForKey("paused"));
  EXPECT_EQ(second.stringForKey(kVersionKey), "1.4");
}

TEST(KeyFileDefaults, AWriteReplacesTheFileWhole) {
  // The new file is renamed over the old one: a reader (or a crash) sees the old file or the
  // new one, never a half-written one. A hard link keeps the old file to show it.
  testing::TempTree tree;
  KeyFileDefaults defaults(folders, tree.root());
  defaults.setString(kVersionKey, "1.3");
  const fs::path file = tree.root() / KeyFileDefaults::kFileName;
  // Both names now point at the same file. Writing in place would turn "old" into 1.4 as well; a
  // rename only moves the name defaults.ini to a new file, so "old" keeps 1.3.
  fs::create_hard_link(file, tree.root() / "old");
  defaults.setString(kVersionKey, "1.4");

  EXPECT_EQ(readText(tree.root() / "old"), "[Dapplin]\nlastVersionShownAccessibilityHelp=1.3\n");
  EXPECT_EQ(readText(file), "[Dapplin]\nlastVersionShownAccessibilityHelp=1.4\n");
  // An exact listing also catches a temporary file left behind by the write.
  EXPECT_THAT(listing(tree.root()), ElementsAre("defaults.ini", "old"));
}

TEST(KeyFileDefaults, ADamagedFileReadsAsUnsetAndIsReplacedAtTheNextWrite) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The binary case passes its length, 4 odd bytes plus 12 characters making 16, because a plain
  // literal would end at its leading zero byte and test an empty file.
  const Case cases[] = {
      {"binary bytes", std::string("\x00\x01\xff\xfe paused=true", 16)},
      {"an unclosed group", "[Dapplin\npaused=true\n"},
      {"a key before any group", "paused=true\n[Dapplin]\n"},
      {"a line that is not a key", "[Dapplin]\npaused=true\nno equals sign\n"},
      {"a value that is not UTF-8", "[Dapplin]\nlastVersionShownAccessibilityHelp=\xff\xfe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempTree tree;
    writeText(tree.root() / "defaults.ini", c.text);

    KeyFileDefaults damaged(folders, tree.root());
    // Damage voids the file as a whole: in the case with no equals sign, a well-formed paused=true
    // stands before the bad line and still must not count.
    EXPECT_FALSE(damaged.boolForKey("paused"));
    EXPECT_EQ(damaged.stringForKey(kVersionKey), std::nullopt);

    damaged.setString(kVersionKey, "1.4");
    // Only the new key is written. Nothing salvaged from the damaged text, such as its
    // paused=true, may come back with it.
    EXPECT_EQ(readText(tree.root() / "defaults.ini"),
              "[Dapplin]\nlastVersionShownAccessibilityHelp=1.4\n");
    KeyFileDefaults next(folders, tree.root());
    EXPECT_EQ(next.stringForKey(kVersionKey), "1.4");
    EXPECT_FALSE(next.boolForKey("paused"));
  }
}

TEST(KeyFileDefaults, AReadOnlyFolderKeepsChangesForTheRunOnly) {
  testing::TempTree tree;
  const fs::path locked = tree.root() / "locked";
  fs::create_directory(locked);
  {
    // Fills the file while the folder is still writable, so there is an old value, 1.3, to tell
    // apart from the later 1.4.
    KeyFileDefaults before(folders, locked);
    before.setString(kVersionKey, "1.3");
  }
  const std::string original = readText(locked / "defaults.ini");
  // 0555 leaves listing and reading open but forbids creating or renaming entries, which a write
  // by replacement needs.
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  // The folder is the child's own (another user's would not be read at all), only closed.
  if (geteuid() == 0) {
    for (const fs::path& item : {locked, locked / "defaults.ini"}) {
      ASSERT_EQ(chown(item.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId), 0);
    }
  }

  // Root writes anywhere, so the attempt runs as an unprivileged user.
  const auto reply = testing::runInChild(
      [&] {
        // The child reports its findings as one string, which the parent compares after the child
        // has ended.
        std::string seen;
        KeyFileDefaults defaults(folders, locked);
        defaults.setBool("paused", true);
        defaults.setString(kVersionKey, "1.4");
        seen += defaults.boolForKey("paused") ? "paused " : "running ";
        seen += defaults.stringForKey(kVersionKey).value_or("-");
        KeyFileDefaults nested(folders, locked / "sub");  // its folder cannot be made
        nested.setBool("paused", true);
        seen += nested.boolForKey("paused") ? " nested paused" : " nested running";
        // A fresh store has only the file to go by, so it tells whether the changes above reached
        // the disk.
        KeyFileDefaults reread(folders, locked);
        seen += reread.boolForKey("paused") ? "; file paused " : "; file running ";
        seen += reread.stringForKey(kVersionKey).value_or("-");
        return seen;
      },
      true);
  ASSERT_TRUE(reply) << "the unprivileged child crashed or did not report";
  // The first store answers with its own changes, paused and 1.4, and so does the nested one; the
  // reread store finds no paused key and the old 1.3.
  EXPECT_EQ(*reply, "paused 1.4 nested paused; file running 1.3");
  EXPECT_EQ(readText(locked / "defaults.ini"), original);
  EXPECT_THAT(listing(locked), ElementsAre("defaults.ini"));  // no temporary file left
}

// A settings folder someone else can change is neither read nor written: a planted link
// must not redirect the writes (as root, with a user's XDG_CONFIG_HOME, anywhere).
TEST(KeyFileDefaults, AFolderOthersCanChangeIsNeitherReadNorWritten) {
  // Says paused=true so that a store which read it would answer true, and so that either write in
  // the loop below would alter the text.
  const std::string planted = "[Dapplin]\npaused=true\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& base)> make;  // makes base / kFolderName
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"another user's link to a folder of ours",
       [&](const fs::path& base) {
         // The target and its file belong to the running user, so nothing but the link itself is
         // suspect.
         fs::create_directory(base / "ours");
         writeText(base / "ours" / "defaults.ini", planted);
         // Gives the parent folder away so that the unprivileged child can create the link in it.
         chown(base.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId);
         const auto made = testing::runInChild(
             [&] {
               fs::create_directory_symlink(base / "ours", base / KeyFileDefaults::kFolderName);
               return std::string("made");
             },
             true);
         ASSERT_EQ(made, "made");
       }},
      {"another user's folder",
       [&](const fs::path& base) {
         fs::create_directory(base / KeyFileDefaults::kFolderName);
         writeText(base / KeyFileDefaults::kFolderName / "defaults.ini", planted);
         for (const auto& item : {base / KeyFileDefaults::kFolderName,
                                  base / KeyFileDefaults::kFolderName / "defaults.ini"}) {
           chown(item.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId);
         }
       },
       true},
      {"our folder, writable by everyone",
       [&](const fs::path& base) {
         fs::create_directory(base / KeyFileDefaults::kFolderName);
         // A separate chmod is needed because the umask trims the mode given at creation.
         chmod((base / KeyFileDefaults::kFolderName).c_str(), 0777);
         writeText(base / KeyFileDefaults::kFolderName / "defaults.ini", planted);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can act as another user
    testing::TempTree tree;
    const fs::path base = tree.root() / "config";
    fs::create_directory(base);
    c.make(base);
    {
      KeyFileDefaults defaults(folders, base / KeyFileDefaults::kFolderName);
      // False here means the planted paused=true was not taken over.
      EXPECT_FALSE(defaults.boolForKey("paused"));
      defaults.setBool("paused", false);
      defaults.setString(kVersionKey, "1.4");
      EXPECT_EQ(defaults.stringForKey(kVersionKey), "1.4");  // kept for the run
    }
    // The iterator lists a link to a folder but does not descend into it; the link's target is
    // still covered, since "ours" lies under the same base. A stray temporary file would fail on
    // its text or its name.
    for (const auto& item : fs::recursive_directory_iterator(base)) {
      if (item.is_regular_file()) {
        EXPECT_EQ(readText(item.path()), planted) << item.path();
        EXPECT_EQ(item.path().filename(), "defaults.ini");
      }
    }
  }
}

}  // namespace
}  // namespace dapplin
