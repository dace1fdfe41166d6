// Change watching that cannot start says so once on standard error, and starts later
// without a word once the system has room again.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Dapplin/platform/posix/InotifyFileEvents.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ManualDispatch.hpp"
#include "tests/support/TempTree.hpp"

namespace dapplin {
namespace {

// inotify instances are counted per user; this test uses them all up, as a user of its
// own so that no other test's child is left without one meanwhile.
constexpr unsigned kExhaustedUser = testing::kUnprivilegedId - 1;

std::string standardErrorOf(const std::function<std::string()>& body) {
  std::fflush(stderr);
  FILE* captured = std::tmpfile();
  const int saved = ::dup(2);
  ::dup2(::fileno(captured), 2);
  std::string result = body();
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::rewind(captured);
  char buffer[4096];
  std::string text;
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, captured)) > 0;) {
    text.append(buffer, got);
  }
  std::fclose(captured);
  return result + text;
}

TEST(InotifyFileEvents, NoInstanceLeftIsSaidOnceOnStandardError) {
  testing::TempTree tree;
  tree.folder("shown");
  const auto reply = testing::runInChild(
      [&] {
        // The per-user limit runs out first, unless it is so large that taking it all would
        // cost real memory; then the open-file limit stops the instances, with the same error.
        std::size_t perUser = 0;
        std::ifstream("/proc/sys/fs/inotify/max_user_instances") >> perUser;
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = perUser > 0 && perUser <= 16384
                             ? std::min<rlim_t>(files.rlim_max, perUser + 64)
                             : std::min<rlim_t>(files.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &files);
        std::vector<int> held;
        for (int fd; held.size() < 100000 && (fd = ::inotify_init1(IN_CLOEXEC)) >= 0;) {
          held.push_back(fd);
        }
        testing::ManualDispatch dispatch;
        InotifyFileEvents events(dispatch.mainQueue());
        FileEventStreamSettings settings;
        settings.paths = {tree.path("shown")};
        std::string outcome;
        const auto start = [&] {
          auto stream = events.create(settings, [](const FileEventBatch&) {});
          outcome += stream && stream->start() ? "started " : "failed ";
        };
        return standardErrorOf([&] {
          start();
          start();  // retried: the same failure is not said again
          for (const int fd : held) ::close(fd);
          start();
          return outcome + "\n";
        });
      },
      /*dropPrivileges=*/true, kExhaustedUser);
  ASSERT_TRUE(reply) << "the child crashed or could not drop its privileges";
  EXPECT_EQ(*reply,
            "failed failed started \n"
            "Dapplin cannot watch folders for changes: no inotify instance: Too many open files "
            "(fs.inotify.max_user_instances or the open-file limit)\n");
}

}  // namespace
}  // namespace dapplin
