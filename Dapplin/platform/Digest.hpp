#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dapplin {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of a byte string, implemented with OpenSSL's EVP interface
// (platform/OpenSSLDigest.cpp). Pure; any thread.
Sha256Digest sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits, the form users and tools see.
std::string hex(const Sha256Digest& digest);

}  // namespace dapplin
