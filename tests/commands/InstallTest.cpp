// What `cmake --install` and the Debian package put on a machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace dapplin {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kInstalled = {
    "bin/dapplin",
    "bin/dapplin-cache",
    "bin/dapplin-measure",
    "etc/xdg/autostart/dapplin.desktop",
    "share/applications/dapplin.desktop",
    "share/icons/hicolor/scalable/apps/dapplin-symbolic.svg",
    "share/man/man1/dapplin-cache.1",
    "share/man/man1/dapplin-measure.1",
    "share/man/man1/dapplin.1",
};

std::string output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  ::pclose(pipe);
  return text;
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

TEST_F(InstallTest, InstallsTheProgramsTheirDesktopEntriesIconAndManPages) {
  ASSERT_EQ(std::system(
                ("cmake --install " DAPPLIN_BUILD_DIR " --prefix " + root.string() + " >/dev/null")
                    .c_str()),
            0);
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, kInstalled);
  EXPECT_EQ(output((root / "bin/dapplin").string() + " --version"), "dapplin 0.1.0\n");
  for (const char* entry :
       {"share/applications/dapplin.desktop", "etc/xdg/autostart/dapplin.desktop"}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(std::system(("desktop-file-validate " + (root / entry).string()).c_str()), 0);
  }
  EXPECT_NE(output("grep -c 'NoDisplay=true\\|Categories=Utility;' " +
                   (root / "share/applications/dapplin.desktop").string()),
            "0\n");
}

TEST_F(InstallTest, TheDebianPackageHoldsTheSameFilesAndItsLibraries) {
  ASSERT_EQ(std::system(
                ("cd " DAPPLIN_BUILD_DIR " && cpack -B " + root.string() + " >/dev/null").c_str()),
            0);
  const std::string package = (root / "dapplin_0.1.0_amd64.deb").string();
  ASSERT_TRUE(fs::exists(package));
  const std::string contents = output("dpkg-deb -c " + package);
  for (const auto& file : kInstalled) {
    SCOPED_TRACE(file);
    const std::string where = file.rfind("etc/", 0) == 0 ? "./" + file : "./usr/" + file;
    EXPECT_NE(contents.find(where), std::string::npos);
  }
  const std::string depends = output("dpkg-deb -f " + package + " Depends");
  for (const char* library : {"libxcb1", "libxcb-xinput0", "libgtk-3-0", "libglib2.0-0",
                              "libpangocairo-1.0-0", "at-spi2-core"}) {
    SCOPED_TRACE(library);
    EXPECT_NE(depends.find(library), std::string::npos);
  }
  EXPECT_EQ(output("dpkg-deb -f " + package + " Package"), "dapplin\n");
}

}  // namespace
}  // namespace dapplin
