// Every program's --help, and the man pages beside it: the usage goes to standard output
// with status 0, and each option the usage names is described in the program's man page,
// rendered as man shows it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

namespace dapplin {
namespace {

struct Ran {
  int status = -1;
  std::string out;
};

// Runs `command` under the shell and collects its standard output.
Ran run(const std::string& command) {
  Ran result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::set<std::string> longOptions(const std::string& text) {
  std::set<std::string> options;
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  return options;
}

struct Program {
  const char* name;
  bool hasManPage;
};
constexpr Program kPrograms[] = {
    {"dapplin", true},
    {"dapplin-measure", true},
    {"dapplin-cache", true},
    {"dapplin-demo", false},
};

TEST(HelpTest, HelpPrintsTheUsageToStandardOutputAndSucceeds) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(flag);
      const Ran help =
          run(std::string(DAPPLIN_BIN_DIR) + "/" + program.name + " " + flag +
              " 2>&1 >/dev/null | wc -c; " + DAPPLIN_BIN_DIR + "/" + program.name + " " + flag);
      EXPECT_EQ(help.status, 0);
      // Nothing on standard error (its byte count comes first), then the usage.
      EXPECT_EQ(help.out.rfind("0\nusage: " + std::string(program.name), 0), 0u) << help.out;
    }
  }
}

TEST(HelpTest, ManPagesDescribeEveryOptionAndShowTabsAsTabs) {
  for (const Program& program : kPrograms) {
    if (!program.hasManPage) continue;
    SCOPED_TRACE(program.name);
    const Ran page = run(std::string("MANWIDTH=200 MAN_KEEP_FORMATTING= man -l ") +
                         DAPPLIN_SOURCE_DIR + "/docs/man/" + program.name + ".1 2>&1");
    ASSERT_EQ(page.status, 0) << page.out;
    // Hyphenation would split the names man is searched for.
    std::string text = std::regex_replace(page.out, std::regex("\u2010\n\\s*"), "");
    text = std::regex_replace(text, std::regex("\u2010"), "-");
    const Ran help = run(std::string(DAPPLIN_BIN_DIR) + "/" + program.name + " --help");
    for (const std::string& option : longOptions(help.out)) {
      SCOPED_TRACE(option);
      EXPECT_NE(text.find(option), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("\\TAB"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace dapplin
