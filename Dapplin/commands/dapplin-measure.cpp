// dapplin-measure [--threads N] PATH...: the allocated size of each folder, as Dapplin
// measures it, one line per path: BYTES<TAB>complete|incomplete<TAB>PATH, or
// -<TAB>none<TAB>PATH when there is no size (a package, a path that is not a folder, a
// path that does not exist). Paths are printed escaped, so each is one field of one line.
// A path that does not exist is also named on standard error, and the exit status is 1.
// --help prints the usage to standard output and exits 0.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Dapplin/platform/Cancellation.hpp"
#include "Dapplin/platform/TabSeparated.hpp"
#include "Dapplin/platform/posix/PosixFolderWalk.hpp"
#include "Dapplin/sizing/FolderSize.hpp"

namespace {

constexpr unsigned kMaxThreads = 64;

constexpr const char* kUsage = "usage: dapplin-measure [--threads N] PATH...\n";
constexpr const char* kHelp =
    "Prints the allocated size of each folder, as Dapplin measures it, one line per path:\n"
    "  BYTES<TAB>complete|incomplete<TAB>PATH, or -<TAB>none<TAB>PATH when there is no size\n"
    "  --threads N  walk each folder with N threads (1 to 64) instead of Dapplin's own rule\n"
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

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 0;  // the product's own rule
  std::vector<std::string> paths;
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
    } else if (options && argument.starts_with("--")) {
      return usage();
    } else {
      paths.emplace_back(argument);
    }
  }
  if (paths.empty()) return usage();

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
