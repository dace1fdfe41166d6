// Implements Digest using OpenSSL's EVP interface. Built into dapplin_platform itself:
// SHA-256 has the same real implementation everywhere, including in tests.
#include <openssl/evp.h>

#include <cstdlib>

#include "Dapplin/platform/Digest.hpp"

namespace dapplin {

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // EVP_Digest fails only when the library cannot allocate a context; a cache key cannot
  // be made without it, so that is as fatal as running out of memory.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

}  // namespace dapplin
