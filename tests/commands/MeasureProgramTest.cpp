#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

struct Run {
  int status;
  std::string output;  // standard output, then standard error
};

std::string drain(int descriptor) {
  std::string text;
  std::array<char, 4096> buffer{};
  ssize_t n;
  while ((n = read(descriptor, buffer.data(), buffer.size())) > 0) text.append(buffer.data(), n);
  close(descriptor);
  return text;
}

// Runs dapplin-measure with `arguments` as they are, with no shell between.
Run run(const std::vector<std::string>& arguments) {
  const std::string program = std::string(DAPPLIN_BIN_DIR) + "/dapplin-measure";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t child = 0;
  EXPECT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  std::string output = drain(out[0]);  // small outputs: the pipes never fill
  output += drain(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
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

  const std::string expected = std::to_string(testing::reckonAllocatedBytes(tree.path("tree"))) +
                               "\tcomplete\t" + tree.path("tree") + "\n-\tnone\t" +
                               tree.path("Thing.app") + "\n-\tnone\t" + tree.path("tree/d1/f1") +
                               "\n";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    const auto result = run(
        {"--threads", threads, tree.path("tree"), tree.path("Thing.app"), tree.path("tree/d1/f1")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, expected);
  }
}

TEST(MeasureProgram, AMissingPathHasNoSizeAnErrorLineAndStatusOne) {
  testing::TempTree tree;
  tree.folder("here");
  const auto result = run({tree.path("missing"), tree.path("here")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "-\tnone\t" + tree.path("missing") + "\n0\tcomplete\t" +
                               tree.path("here") + "\ndapplin-measure: " + tree.path("missing") +
                               ": No such file or directory\n");
}

TEST(MeasureProgram, NamesAreEscapedSoEachPathStaysOneField) {
  testing::TempTree tree;
  const std::string name = "a\tb\nc\rd\\e\x1b[31m";
  tree.folder(name);
  const std::string escaped = "a\\tb\\nc\\rd\\\\e\\x1b[31m";
  const auto result = run({tree.path(name), tree.path(name + "-gone")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "0\tcomplete\t" + tree.path(escaped) + "\n-\tnone\t" +
                               tree.path(escaped + "-gone") + "\ndapplin-measure: " +
                               tree.path(escaped + "-gone") + ": No such file or directory\n");
}

TEST(MeasureProgram, WrongArgumentsPrintUsage) {
  const std::vector<std::string> cases[] = {{},
                                            {"--threads"},
                                            {"--threads", "0", "/"},
                                            {"--threads", "two", "/"},
                                            {"--fast", "/"},
                                            {"--follow"},
                                            {"--follow", "/", "/tmp"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.empty() ? "" : arguments[0] + " " + arguments.back());
    const auto result = run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output,
              "usage: dapplin-measure [--threads N] PATH...\n"
              "       dapplin-measure [--threads N] --follow FOLDER\n");
  }
}

// dapplin-measure --follow, run with its standard output on a pipe read line by line.
class Following {
 public:
  explicit Following(const std::vector<std::string>& arguments) {
    const std::string program = std::string(DAPPLIN_BIN_DIR) + "/dapplin-measure";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    EXPECT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output = out[0];
  }
  ~Following() {
    if (child > 0) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    close(output);
  }

  // The next line, without its newline; empty when the program ended first, or printed
  // nothing in kPatience (far longer than any change report takes, so a failure, not a wait).
  std::string nextLine() {
    for (;;) {
      const auto newline = pending.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending.substr(0, newline);
        pending.erase(0, newline + 1);
        return line;
      }
      pollfd ready{output, POLLIN, 0};
      if (poll(&ready, 1, kPatience) <= 0) return "";
      std::array<char, 4096> buffer{};
      const ssize_t n = read(output, buffer.data(), buffer.size());
      if (n <= 0) return "";
      pending.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }

  // Asks the program to end, and its exit status.
  int interrupt() {
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  static constexpr int kPatience = 60'000;  // milliseconds
  pid_t child = -1;
  int output = -1;
  std::string pending;
};

// A new line for each change of the size, none for a change that leaves it; each agrees with
// an independent reckoning of the tree as it is then.
TEST(MeasureProgram, FollowPrintsANewLineEachTimeTheSizeChanges) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    testing::TempTree tree;
    for (int i = 0; i < 20; ++i) {
      tree.file("t/d" + std::to_string(i % 4) + "/f" + std::to_string(i), 5000);
    }
    auto expected = [&] {
      return std::to_string(testing::reckonAllocatedBytes(tree.path("t"))) + "\tcomplete\t" +
             tree.path("t");
    };
    Following following({"--threads", threads, "--follow", tree.path("t")});
    EXPECT_EQ(following.nextLine(), expected());
    // Made whole beside the folder and moved in at once: a file written in place could be
    // measured half written on a loaded machine, which would rightly print a line of its own.
    tree.file("staging/deeper/new", 70000);
    std::filesystem::rename(tree.path("staging/deeper"), tree.path("t/d2/deeper"));
    EXPECT_EQ(following.nextLine(), expected());
    // A hard link inside the folder leaves its size as it is: no line.
    std::filesystem::create_hard_link(tree.path("t/d1/f1"), tree.path("t/d3/link"));
    std::filesystem::remove_all(tree.path("t/d2/deeper"));
    EXPECT_EQ(following.nextLine(), expected());
    std::filesystem::remove(tree.path("t/d3/link"));
    std::filesystem::remove_all(tree.path("t/d2"));
    EXPECT_EQ(following.nextLine(), expected());
    EXPECT_EQ(following.interrupt(), 0);
  }
}

TEST(MeasureProgram, FollowingAMissingFolderIsAnError) {
  testing::TempTree tree;
  const auto result = run({"--follow", tree.path("missing")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "-\tnone\t" + tree.path("missing") + "\ndapplin-measure: " +
                               tree.path("missing") + ": No such file or directory\n");
}

}  // namespace
}  // namespace dapplin
