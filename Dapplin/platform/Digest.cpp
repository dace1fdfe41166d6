/*
 * Turns a digest into text by looking up each byte's high, then low four bits in a digit table, so
 * 0x0A becomes "0a" with its leading zero kept.
 */
#include "Dapplin/platform/Digest.hpp"

namespace dapplin {

std::string hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace dapplin
