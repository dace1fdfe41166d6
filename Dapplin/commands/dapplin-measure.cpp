// dapplin-measure [--threads N] PATH...: the allocated size of each folder, as Dapplin
// measures it, one line per path: BYTES<TAB>complete|incomplete<TAB>PATH, or
// -<TAB>none<TAB>PATH when there is no size (a package, a path that is not a folder, a
// path that does not exist). Paths are printed escaped, so each is one field of one line.
// A path that does not exist is also named on standard error, and the exit status is 1.
// --help prints the usage to standard output and exits 0.
//
// dapplin-measure --follow FOLDER: a live `du -s`. Prints the folder's line, then a new one
// each time its size changes, until interrupted. It measures as the desktop program does:
// the folder's changes are watched, and measuring again reads only what they touched.
#include <glib-unix.h>
#include <glib.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/TabSeparated.hpp"
#include "Dapplin/platform/glib/ThreadDispatch.hpp"
#include "Dapplin/platform/posix/InotifyFileEvents.hpp"
#include "Dapplin/platform/posix/MountTable.hpp"
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/sizing/FolderChanges.hpp"
#include "Dapplin/sizing/FolderSize.hpp"
#include "Dapplin/sizing/IndexedMeasurer.hpp"

namespace {

constexpr unsigned kMaxThreads = 64;

constexpr const char* kUsage =
    "usage: dapplin-measure [--threads N] PATH...\n"
    "       dapplin-measure [--threads N] --follow FOLDER\n";
constexpr const char* kHelp =
    "Prints the allocated size of each folder, as Dapplin measures it, one line per path:\n"
    "  BYTES<TAB>complete|incomplete<TAB>PATH, or -<TAB>none<TAB>PATH when there is no size\n"
    "  --threads N  walk each folder with N threads (1 to 64) instead of Dapplin's own rule\n"
    "  --follow     print FOLDER's line, then a new one each time its size changes, until\n"
    "               interrupted\n"
    "  --help       print this and exit\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// N from 1 to kMaxThreads, or 0 when `text` is not one.
unsigned threadCount(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value <= kMaxThreads ? value : 0;
}

std::string line(const std::optional<dapplin::FolderSize>& size, const std::string& field) {
  if (!size) return "-\tnone\t" + field + "\n";
  return std::to_string(size->bytes) + (size->incomplete ? "\tincomplete\t" : "\tcomplete\t") +
         field + "\n";
}

// Follows `path` until a signal to end arrives: measures it at the start and after each
// batch of changes below it (and, for what the system leaves unwatched, every
// FolderChanges::kUnwatchedRecheckInterval), printing its line whenever it differs.
int follow(const std::string& path, unsigned threads) {
  dapplin::ThreadDispatch dispatch;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<dapplin::ThreadDispatch*>(data)->quit();
          return G_SOURCE_REMOVE;
        },
        &dispatch);
  }
  dapplin::PosixFolderWalk primitives;
  dapplin::InotifyFileEvents events(dispatch.mainQueue());
  dapplin::IndexedMeasurer::Options options;
  options.threads = threads;
  options.mountTable = dapplin::readMountTable;
  dapplin::IndexedMeasurer measurer(events, primitives, options);
  const dapplin::Cancellation never;
  const std::string field = dapplin::tabSeparatedField(path);
  std::string shown;
  auto measureAgain = [&] {
    const std::string now = line(measurer.measure(path, never), field);
    if (now == shown) return;
    shown = now;
    std::fputs(shown.c_str(), stdout);
    std::fflush(stdout);
  };
  // The stream runs before the first measurement, so nothing changed during it is missed.
  dapplin::FolderChanges changes(measurer.events(), dispatch.mainQueue(),
                                 [&](const auto&) { measureAgain(); });
  changes.watch({path});
  measureAgain();
  dispatch.run();
  changes.stopStream();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 0;  // the product's own rule
  std::vector<std::string> paths;
  bool following = false;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && (argument == "--help" || argument == "-h")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (options && argument == "--threads") {
      if (++i == argc || (threads = threadCount(argv[i])) == 0) return usage();
    } else if (options && argument.starts_with("--threads=")) {
      if ((threads = threadCount(argument.substr(10))) == 0) return usage();
    } else if (options && argument == "--follow") {
      following = true;
    } else if (options && argument.starts_with("--")) {
      return usage();
    } else {
      paths.emplace_back(argument);
    }
  }
  if (paths.empty() || (following && paths.size() != 1)) return usage();

  dapplin::PosixFolderWalk primitives;
  const dapplin::Cancellation never;
  int status = 0;
  for (const std::string& path : paths) {
    const std::string field = dapplin::tabSeparatedField(path);
    const auto found = primitives.statusOfPath(path);
    if (!found && found.error() == dapplin::FolderWalkError::missing) {
      std::printf("-\tnone\t%s\n", field.c_str());
      std::fflush(stdout);
      std::fprintf(stderr, "dapplin-measure: %s: No such file or directory\n", field.c_str());
      status = 1;
      continue;
    }
    if (following) return follow(path, threads);
    const auto size = dapplin::measure(path, never, primitives, threads);
    if (size) {
      std::printf("%lld\t%s\t%s\n", static_cast<long long>(size->bytes),
                  size->incomplete ? "incomplete" : "complete", field.c_str());
    } else {
      std::printf("-\tnone\t%s\n", field.c_str());
    }
  }
  return status;
}
