// Feeds arbitrary bytes to the property-list decoder and to the cache file's decoder.
// Whatever decodes must encode, decode again to an equal value, and encode again to the
// same bytes; nothing may crash, hang or trip a sanitizer.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "Dapplin/platform/PropertyList.hpp"
#include "Dapplin/sizing/CacheFile.hpp"

namespace {

using namespace dapplin;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "round trip failed: %s\n", what);
  std::abort();
}

void checkValue(std::span<const std::uint8_t> bytes) {
  const plist::Limits limits{.maxDepth = 8};
  const plist::Decoded decoded = plist::decode(bytes, limits);
  if (!decoded) return;
  const auto encoded = plist::encode(*decoded);
  if (!encoded) fail("a decoded value does not encode");
  const plist::Decoded again = plist::decode(*encoded, limits);
  if (!again) {
    // Our writer does not share containers, so a file whose shared objects come close to the
    // expansion limit may be refused once written out shorter than it came in.
    if (again.error() == plist::Error::tooLarge && encoded->size() < bytes.size()) return;
    fail(plist::describe(again.error()).data());
  }
  if (!(*again == *decoded)) fail("value changed");
  if (plist::encode(*again) != encoded) fail("encoding changed");
}

bool sameEntries(const cachefile::Entries& a, const cachefile::Entries& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, entry] : a) {
    const auto found = b.find(key);
    if (found == b.end() || found->second.size != entry.size ||
        std::bit_cast<std::uint64_t>(found->second.date) !=
            std::bit_cast<std::uint64_t>(entry.date)) {
      return false;
    }
  }
  return true;
}

void checkCacheFile(std::span<const std::uint8_t> bytes) {
  const cachefile::Decoding decoding = cachefile::decode(bytes);
  if (!decoding) {
    if (decoding.error().reason.empty()) fail("a refusal without a reason");
    return;
  }
  const auto encoded = cachefile::encode(*decoding);
  const cachefile::Decoding again = cachefile::decode(encoded);
  if (!again) fail(again.error().reason.c_str());
  if (!sameEntries(*again, *decoding)) fail("entries changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  checkValue(bytes);
  checkCacheFile(bytes);
  return 0;
}
