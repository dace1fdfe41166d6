// The cache file at its largest (2048 entries): encoding and decoding alone, and a whole
// save (with its lock, the read and merge of the file there, and the fsyncs) and load
// through the file system of the temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "Dapplin/platform/posix/PosixPrivateFolders.hpp"
#include "Dapplin/platform/posix/SystemLog.hpp"
#include "Dapplin/sizing/CacheFile.hpp"

namespace {

using namespace dapplin;

const cachefile::SaveContext kContext{{}, 800001000.0};

// Fills the cache to exactly entryLimit with distinct paths, the count that the decode and load
// checks compare against.
FolderSizeCache fullCache() {
  FolderSizeCache cache;
  for (std::size_t n = 0; n < FolderSizeCache::entryLimit; ++n) {
    cache.entries[FolderSizeCache::key("/home/user/folder " + std::to_string(n))] =
        FolderSizeCache::Entry{FolderSize{static_cast<std::int64_t>(n * 1234567), n % 5 == 0},
                               800000000.0 + static_cast<double>(n) * 0.37};
  }
  return cache;
}

void encode2048(benchmark::State& state) {
  const FolderSizeCache cache = fullCache();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = cachefile::encode(cache.entries);
    bytes = file.size();
    benchmark::DoNotOptimize(file);
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(encode2048)->Unit(benchmark::kMicrosecond);

void decode2048(benchmark::State& state) {
  const auto file = cachefile::encode(fullCache().entries);
  for (auto _ : state) {
    auto decoded = cachefile::decode(file);
    // A result with entries missing counts as a failure too, so a partial decode is not timed as a
    // full one.
    if (!decoded || decoded->size() != FolderSizeCache::entryLimit) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(decode2048)->Unit(benchmark::kMicrosecond);

// In a folder under $TMPDIR (default /tmp), created per run and removed afterwards.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dapplin-bench-XXXXXX";
    // mkdtemp replaces the X's in the pattern's own buffer, so the pattern then holds the real
    // name. An empty path means that no folder was made, and the destructor removes nothing.
    path = ::mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

void save2048(benchmark::State& state) {
  TemporaryFolder folder;
  const FolderSizeCache cache = fullCache();
  const std::string file = folder.path + "/local.dapplin.RedudaZevur/sizes-v1.plist";
  SystemLog log;
  PosixPrivateFolders folders;
  // Only the first save can find no file; later ones merge with the same entries written before
  // them.
  for (auto _ : state) {
    if (!cachefile::save(folders, cache, file, kContext, log)) state.SkipWithError("save failed");
  }
}
BENCHMARK(save2048)->Unit(benchmark::kMicrosecond);

void load2048(benchmark::State& state) {
  TemporaryFolder folder;
  const std::string file = folder.path + "/local.dapplin.RedudaZevur/sizes-v1.plist";
  SystemLog log;
  PosixPrivateFolders folders;
  // Saved once, outside the timing. The result is not tested here: a save that wrote nothing shows
  // up as a wrong count below.
  cachefile::save(folders, fullCache(), file, kContext, log);
  for (auto _ : state) {
    auto entries = cachefile::load(folders, file, kContext.now);
    if (entries.size() != FolderSizeCache::entryLimit) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(load2048)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
