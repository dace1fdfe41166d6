// dapplin-measure PATH...: the allocated size of each folder, as Dapplin measures it, one
// line per path: BYTES<TAB>complete|incomplete<TAB>PATH, or -<TAB>none<TAB>PATH when there
// is no size (a package, or a path that is not a folder).
#include <cstdio>
#include <string>

#include "Dapplin/Cancellation.hpp"
#include "Dapplin/sizing/FolderSize.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dapplin-measure PATH...\n");
    return 2;
  }
  const dapplin::Cancellation never;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const auto size = dapplin::measure(path, never);
    if (size) {
      std::printf("%lld\t%s\t%s\n", static_cast<long long>(size->bytes),
                  size->incomplete ? "incomplete" : "complete", path.c_str());
    } else {
      std::printf("-\tnone\t%s\n", path.c_str());
    }
  }
  return 0;
}
