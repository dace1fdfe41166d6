#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Dapplin/platform/Result.hpp"

namespace dapplin::plist {

// A strict codec for the binary property-list form ("bplist00"), limited to the types the
// cache file holds: arrays, dictionaries with string keys, data, strings, integers,
// booleans and dates. It is our own because Debian's libplist cannot give a date back as
// the exact double the file holds, cannot tell a negative 64-bit integer from a 16-byte one,
// and lacks the later fixes for crafted files.
//
// The decoder treats its input as hostile: every malformed or unsupported file gives an
// error value, never a crash, a hang or an allocation out of proportion to the input. The
// encoder writes the layout of the platform's own writer (top object 0, scalars written
// once per value, containers in depth-first order with a dictionary's keys before its
// values, the smallest integer, reference and offset widths that fit).
//
// Pure functions on values; any thread.

struct Value;
struct Member;
using Array = std::vector<Value>;
using Dictionary = std::vector<Member>;  // in file order; keys are unique
using Data = std::vector<std::uint8_t>;

// A date exactly as stored: seconds since 2001-01-01 00:00:00 UTC. Compared by its bits, so
// a value read back is equal only when all 8 bytes are (also for -0.0 and NaN).
struct DateValue {
  double seconds = 0;
  friend bool operator==(const DateValue& a, const DateValue& b) {
    return std::bit_cast<std::uint64_t>(a.seconds) == std::bit_cast<std::uint64_t>(b.seconds);
  }
};

// Strings are UTF-8. The file stores them in ASCII when every byte is below 0x80, and in
// UTF-16 big-endian otherwise.
struct Value {
  std::variant<bool, std::int64_t, DateValue, Data, std::string, Array, Dictionary> content;

  Value();
  Value(bool b);
  Value(std::int64_t i);
  Value(DateValue d);
  Value(Data d);
  Value(std::string s);
  Value(const char* s);
  Value(Array a);
  Value(Dictionary d);

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&content);
  }

  friend bool operator==(const Value& a, const Value& b);
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

// Defined here, where Member is complete.
inline Value::Value() = default;
inline Value::Value(bool b) : content(b) {}
inline Value::Value(std::int64_t i) : content(i) {}
inline Value::Value(DateValue d) : content(d) {}
inline Value::Value(Data d) : content(std::move(d)) {}
inline Value::Value(std::string s) : content(std::move(s)) {}
inline Value::Value(const char* s) : content(std::string(s)) {}
inline Value::Value(Array a) : content(std::move(a)) {}
inline Value::Value(Dictionary d) : content(std::move(d)) {}

// Why a file was rejected. `describe` gives the reason as one line of text.
enum class Error {
  tooShort,
  badHeader,
  badWidths,
  noObjects,
  topObjectOutOfRange,
  offsetTableOutsideFile,
  lengthMismatch,
  refWidthTooSmall,
  offsetWidthTooSmall,
  offsetOutsideObjects,
  refOutOfRange,
  objectTruncated,
  unsupportedType,
  badInteger,
  badString,
  keyNotString,
  duplicateKey,
  cycle,
  tooDeep,
  tooLarge,
};
std::string_view describe(Error error);

struct Limits {
  // Containers nested deeper than this are rejected: the top object is at depth 1.
  std::size_t maxDepth = 8;
};

// The value of an accepted file, or why it was refused.
using Decoded = Result<Value, Error>;

// Decodes a whole file. Objects may be shared by several references (they are read once
// and copied); objects that no reference reaches are not read. A file whose shared objects
// would expand to a value far larger than the file itself is rejected as tooLarge.
Decoded decode(std::span<const std::uint8_t> bytes, const Limits& limits = {});

// Why a value cannot be encoded.
enum class EncodingError {
  stringNotUtf8,  // a string (or a dictionary key) is not valid UTF-8
};

// Encodes a value; fails only when a string is not valid UTF-8.
Result<std::vector<std::uint8_t>, EncodingError> encode(const Value& value);

}  // namespace dapplin::plist
