// What `cmake --install` and the Debian package put on a machine, and the package as Debian
// checks one: lintian finds no errors, apt can install it with its dependencies, and the
// programs installed by dpkg into a clean root start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dapplin {
namespace {

namespace fs = std::filesystem;

// Below the prefix: the same for `cmake --install` and, below /usr, for the package.
const std::vector<std::string> kInstalled = {
    "bin/dapplin",
    "bin/dapplin-cache",
    "bin/dapplin-measure",
    "share/applications/dapplin.desktop",
    "share/doc/dapplin/changelog.gz",
    "share/doc/dapplin/copyright",
    "share/icons/hicolor/scalable/apps/dapplin-attention-symbolic.svg",
    "share/icons/hicolor/scalable/apps/dapplin-paused-symbolic.svg",
    "share/icons/hicolor/scalable/apps/dapplin-symbolic.svg",
    "share/man/man1/dapplin-cache.1.gz",
    "share/man/man1/dapplin-measure.1.gz",
    "share/man/man1/dapplin.1.gz",
};

struct Ran {
  int status = -1;
  std::string output;  // standard output and standard error
};

Ran run(const std::string& command) {
  Ran ran;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.output.append(buffer, n);
  const int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::vector<std::string> regularFiles(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dapplin-install-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(InstallTest, InstallsTheProgramsTheirDesktopEntryIconsManPagesAndNoAutostart) {
  const Ran installed =
      run("cmake --install " DAPPLIN_BUILD_DIR " --prefix " + root.string() + " >/dev/null");
  ASSERT_EQ(installed.status, 0) << installed.output;
  EXPECT_EQ(regularFiles(root), kInstalled);
  EXPECT_EQ(run((root / "bin/dapplin").string() + " --version").output, "dapplin 0.1.0\n");
  const std::string entry = (root / "share/applications/dapplin.desktop").string();
  const Ran valid = run("desktop-file-validate " + entry);
  EXPECT_EQ(valid.status, 0) << valid.output;
  // Shown in the menus, so that the program can be started again after Quit.
  std::ifstream file(entry);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str().find("NoDisplay"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\nCategories=Utility;\n"), std::string::npos) << text.str();
}

class PackageTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    const Ran packed = run("cd " DAPPLIN_BUILD_DIR " && cpack -B " + root.string());
    ASSERT_EQ(packed.status, 0) << packed.output;
    package = (root / "dapplin_0.1.0_amd64.deb").string();
    ASSERT_TRUE(fs::exists(package)) << packed.output;
  }
  std::string package;
};

TEST_F(PackageTest, HoldsTheInstalledFilesStrippedWithItsLibrariesAndNoLintianErrors) {
  const std::string contents = run("dpkg-deb -c " + package).output;
  for (const auto& file : kInstalled) {
    SCOPED_TRACE(file);
    EXPECT_NE(contents.find(" ./usr/" + file + "\n"), std::string::npos) << contents;
  }
  EXPECT_EQ(contents.find(" ./etc/"), std::string::npos) << contents;

  const std::string depends = run("dpkg-deb -f " + package + " Depends").output;
  for (const char* library : {"libxcb1", "libxcb-xinput0", "libgtk-3-0", "libglib2.0-0",
                              "libpangocairo-1.0-0", "libc6", "at-spi2-core"}) {
    SCOPED_TRACE(library);
    EXPECT_NE(depends.find(library), std::string::npos) << depends;
  }
  EXPECT_EQ(run("dpkg-deb -f " + package + " Package").output, "dapplin\n");

  const Ran lintian = run("lintian --no-tag-display-limit " + package);
  ASSERT_NE(lintian.status, 127) << "lintian is missing: tools/install-deps installs it";
  std::stringstream lines(lintian.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << lintian.output;
  }
  EXPECT_EQ(lintian.status, 0) << lintian.output;
}

TEST_F(PackageTest, AptCanInstallItAndDpkgInstallsItIntoACleanRootWhereItStarts) {
  // Every dependency can be met here: apt plans the install of the file as it is.
  const Ran planned = run("apt-get install --simulate " + package);
  EXPECT_EQ(planned.status, 0) << planned.output;
  EXPECT_NE(planned.output.find("Inst dapplin (0.1.0"), std::string::npos) << planned.output;

  // Installed by dpkg into an empty root (whose package database knows none of the
  // libraries, so their check is left to apt above), the programs start and say who they
  // are, stripped of their debug information.
  const fs::path clean = root / "root";
  for (const char* folder :
       {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
    fs::create_directories(clean / folder);
  }
  std::ofstream(clean / "var/lib/dpkg/status").flush();
  std::ofstream(clean / "var/lib/dpkg/available").flush();
  const Ran installed = run("dpkg --root=" + clean.string() +
                            " --force-not-root --force-depends --log=/dev/null -i " + package);
  ASSERT_EQ(installed.status, 0) << installed.output;
  EXPECT_EQ(run("dpkg --root=" + clean.string() + " -s dapplin | grep ^Status").output,
            "Status: install ok installed\n");
  EXPECT_EQ(run((clean / "usr/bin/dapplin").string() + " --version").output, "dapplin 0.1.0\n");
  for (const char* program : {"dapplin", "dapplin-measure", "dapplin-cache"}) {
    SCOPED_TRACE(program);
    const std::string path = (clean / "usr/bin" / program).string();
    const Ran help = run(path + " --help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind(std::string("usage: ") + program, 0), 0u) << help.output;
    EXPECT_EQ(run("readelf -S " + path + " | grep -c '\\.debug_'").output, "0\n");
    const Ran page = run("man -l " + (clean / "usr/share/man/man1").string() + "/" + program +
                         ".1.gz | head -1");
    EXPECT_NE(page.output.find("User Commands"), std::string::npos) << page.output;
  }
  EXPECT_EQ(run((clean / "usr/bin/dapplin-measure").string() + " " + clean.string() +
                "/usr/share/doc | cut -f2")
                .output,
            "complete\n");
}

}  // namespace
}  // namespace dapplin
