#include "Dapplin/platform/TabSeparated.hpp"

#include <cstddef>

namespace dapplin {
namespace {

// The length of the valid UTF-8 sequence starting at `at` that is not a control
// character, or 0.
std::size_t printableSequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are the C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong forms
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong forms
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string tabSeparatedField(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string field;
  field.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') {
      field += '\\';
      field += c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
      ++at;
      continue;
    }
    if (const std::size_t length = printableSequence(text, at)) {
      field.append(text, at, length);
      at += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    field += "\\x";
    field += kHex[byte >> 4];
    field += kHex[byte & 0xF];
    ++at;
  }
  return field;
}

}  // namespace dapplin
