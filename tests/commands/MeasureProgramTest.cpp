#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

struct Run {
  int status;
  std::string output;
};

Run run(const std::string& arguments) {
  const std::string command = std::string(DAPPLIN_BIN_DIR) + "/dapplin-measure " + arguments +
                              " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  const int status = pclose(pipe);
  return {WEXITSTATUS(status), output};
}

TEST(MeasureProgram, PrintsOneLinePerPathAgreeingWithAnIndependentReckoning) {
  testing::TempTree tree;
  for (int i = 0; i < 30; ++i) {
    tree.file("tree/d" + std::to_string(i % 7) + "/f" + std::to_string(i), 777u * i);
  }
  std::filesystem::create_hard_link(tree.path("tree/d1/f1"), tree.path("tree/d2/again"));
  std::filesystem::create_symlink(tree.path("tree/d3"), tree.path("tree/link"));
  tree.sparseFile("tree/sparse", 1 << 24);
  tree.file("Thing.app/x", 10);

  const auto result = run(tree.path("tree") + " " + tree.path("Thing.app") + " " +
                          tree.path("missing"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            std::to_string(testing::reckonAllocatedBytes(tree.path("tree"))) + "\tcomplete\t" +
                tree.path("tree") + "\n-\tnone\t" + tree.path("Thing.app") + "\n0\tincomplete\t" +
                tree.path("missing") + "\n");
}

TEST(MeasureProgram, WithoutPathsPrintsUsage) {
  const auto result = run("");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "usage: dapplin-measure PATH...\n");
}

}  // namespace
}  // namespace dapplin
