#include "Dapplin/platform/PropertyList.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>

namespace dapplin::plist {

bool operator==(const Value& a, const Value& b) { return a.content == b.content; }

std::string_view describe(Error error) {
  switch (error) {
    case Error::tooShort:
      return "file too short for a binary property list";
    case Error::badHeader:
      return "not a binary property list (no \"bplist00\" header)";
    case Error::badWidths:
      return "offset or reference width outside 1 to 8 bytes";
    case Error::noObjects:
      return "no objects";
    case Error::topObjectOutOfRange:
      return "top object outside the object count";
    case Error::offsetTableOutsideFile:
      return "offset table outside the file";
    case Error::lengthMismatch:
      return "file length does not match the offset table";
    case Error::refWidthTooSmall:
      return "reference width too small for the object count";
    case Error::offsetWidthTooSmall:
      return "offset width too small for the file";
    case Error::offsetOutsideObjects:
      return "object offset outside the object area";
    case Error::refOutOfRange:
      return "object reference outside the object count";
    case Error::objectTruncated:
      return "object runs past the object area";
    case Error::unsupportedType:
      return "unsupported object type";
    case Error::badInteger:
      return "integer of an unsupported width or out of range";
    case Error::badString:
      return "string not ASCII or valid UTF-16";
    case Error::keyNotString:
      return "dictionary key is not a string";
    case Error::duplicateKey:
      return "duplicate key in a dictionary";
    case Error::cycle:
      return "object contains itself";
    case Error::tooDeep:
      return "nesting too deep";
    case Error::tooLarge:
      return "shared objects expand too far";
  }
  return "unknown error";
}

namespace {

constexpr std::string_view kHeader = "bplist00";
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

// A value weighs this much per node plus its payload bytes; a file may decode to at most
// kWeightPerByte times its length (plus kAllowance). Real cache files weigh 4 to 5.5 per
// byte, even when every entry shares its containers, and a crafted file that spends the
// whole allowance holds less than 25 times its length at the peak, the decoded value
// included. The objects read on the way are limited the same way, by the bytes they take:
// kMemoryPerByte times the length. That one cannot be lower: our own writer gives every
// container an object of its own, which can take as little as 3 bytes of file for the 96
// that reading it takes, and whatever was accepted must be read again once written out.
constexpr std::uint64_t kNodeWeight = 32;
constexpr std::uint64_t kWeightPerByte = 12;
constexpr std::uint64_t kMemoryPerByte = 32;
constexpr std::uint64_t kAllowance = 1 << 16;
constexpr std::uint32_t kUnread = 0xFFFFFFFF;

std::uint64_t readBigEndian(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[i];
  return value;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Decodes UTF-8 into UTF-16 code units; malformed input (overlong forms, surrogates,
// values above U+10FFFF, truncated sequences) fails.
Result<std::vector<std::uint16_t>, EncodingError> utf16FromUtf8(std::string_view text) {
  std::vector<std::uint16_t> units;
  units.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return EncodingError::stringNotUtf8;
    }
    if (text.size() - i < length) return EncodingError::stringNotUtf8;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return EncodingError::stringNotUtf8;
      code = (code << 6) | (next & 0x3Fu);
    }
    static constexpr std::array<std::uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return EncodingError::stringNotUtf8;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(code));
    }
    i += length;
  }
  return units;
}

// ---------------------------------------------------------------------------------------
// Decoding: the trailer is checked first, then the objects reachable from the top are read
// once each into a graph (linear in the file), and only then is the graph, whose expanded
// size is known by then, copied out into a tree of values.

struct Node {
  enum class State : std::uint8_t { reading, read };
  State state = State::reading;
  std::uint8_t kind = 0;            // the marker's high nibble
  std::size_t height = 0;           // containers on the longest path down, this one included
  std::uint64_t weight = 0;         // of the expanded value, saturating
  Value scalar;                     // for scalars
  std::vector<std::uint64_t> refs;  // for containers; a dictionary's keys, then its values
};

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> bytes, const Limits& limits)
      : bytes(bytes), limits(limits) {}

  Decoded run() {
    if (auto read = readTrailer(); !read) return read.error();
    if (auto read = readNode(top, 1); !read) return read.error();
    if (node(top).weight > saturatingAdd(kAllowance, bytes.size() * kWeightPerByte)) {
      return Error::tooLarge;
    }
    return build(top);
  }

 private:
  Result<void, Error> readTrailer() {
    if (bytes.size() < kHeaderSize + kTrailerSize) return Error::tooShort;
    if (std::memcmp(bytes.data(), kHeader.data(), kHeaderSize) != 0) return Error::badHeader;
    // Trailer: 5 unused bytes, sort version, offset width, reference width, then the object
    // count, the top object and the offset table's position as big-endian 64-bit numbers.
    const std::uint8_t* trailer = bytes.data() + bytes.size() - kTrailerSize;
    offsetWidth = trailer[6];
    refWidth = trailer[7];
    const std::uint64_t count = readBigEndian(trailer + 8, 8);
    top = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetWidth < 1 || offsetWidth > 8 || refWidth < 1 || refWidth > 8) {
      return Error::badWidths;
    }
    if (count < 1) return Error::noObjects;
    if (top >= count) return Error::topObjectOutOfRange;
    const std::uint64_t trailerStart = bytes.size() - kTrailerSize;
    // At least one object byte between the header and the table.
    if (tableOffset < kHeaderSize + 1 || tableOffset >= trailerStart) {
      return Error::offsetTableOutsideFile;
    }
    if (count > (trailerStart - tableOffset) / offsetWidth ||
        tableOffset + count * offsetWidth != trailerStart) {
      return Error::lengthMismatch;
    }
    if (refWidth < 8 && count > (std::uint64_t{1} << (8 * refWidth)) - 1) {
      return Error::refWidthTooSmall;
    }
    if (offsetWidth < 8 && tableOffset > (std::uint64_t{1} << (8 * offsetWidth)) - 1) {
      return Error::offsetWidthTooSmall;
    }
    objectsEnd = tableOffset;
    table = bytes.data() + tableOffset;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t offset = offsetOf(i);
      if (offset < kHeaderSize || offset >= objectsEnd) return Error::offsetOutsideObjects;
    }
    if (count >= kUnread) return Error::tooLarge;
    slots.assign(count, kUnread);
    memoryBudget = saturatingAdd(kAllowance, bytes.size() * kMemoryPerByte);
    return {};
  }

  std::uint64_t offsetOf(std::uint64_t ref) const {
    return readBigEndian(table + ref * offsetWidth, offsetWidth);
  }

  Node& node(std::uint64_t ref) { return nodes[slots[ref]]; }
  const Node& node(std::uint64_t ref) const { return nodes[slots[ref]]; }

  // Counts memory that reading takes; false once the file has used up its share.
  bool spend(std::uint64_t amount) {
    memorySpent = saturatingAdd(memorySpent, amount);
    return memorySpent <= memoryBudget;
  }

  // Reads object `ref`, met at `depth`, and everything below it.
  Result<void, Error> readNode(std::uint64_t ref, std::size_t depth) {
    if (slots[ref] != kUnread) {
      const Node& seen = node(ref);
      if (seen.state == Node::State::reading) return Error::cycle;
      if (seen.height > 0 && depth + seen.height - 1 > limits.maxDepth) return Error::tooDeep;
      return {};
    }
    if (!spend(sizeof(Node))) return Error::tooLarge;
    slots[ref] = static_cast<std::uint32_t>(nodes.size());
    // A deque: references to nodes stay valid while the children below are added.
    Node& node = nodes.emplace_back();
    std::uint64_t position = offsetOf(ref);
    const std::uint8_t marker = bytes[position++];
    node.kind = marker >> 4;
    const std::uint8_t low = marker & 0x0F;
    node.weight = kNodeWeight;
    switch (node.kind) {
      case 0x0:
        if (marker != 0x08 && marker != 0x09) return Error::unsupportedType;
        node.scalar = Value(marker == 0x09);
        break;
      case 0x1: {
        const auto value = readInteger(low, position);
        if (!value) return value.error();
        node.scalar = Value(*value);
        break;
      }
      case 0x3: {
        if (marker != 0x33) return Error::unsupportedType;
        if (objectsEnd - position < 8) return Error::objectTruncated;
        node.scalar = Value(DateValue{std::bit_cast<double>(readBigEndian(&bytes[position], 8))});
        break;
      }
      case 0x4:
      case 0x5:
      case 0x6: {
        const auto counted = readCount(low, position);
        if (!counted) return counted.error();
        const std::uint64_t count = *counted;
        const std::uint64_t unit = node.kind == 0x6 ? 2 : 1;
        if (count > (objectsEnd - position) / unit) return Error::objectTruncated;
        const std::uint8_t* start = &bytes[position];
        // UTF-8 takes at most 3 bytes for each UTF-16 unit.
        if (!spend(count * (node.kind == 0x6 ? 3 : 1))) return Error::tooLarge;
        if (node.kind == 0x4) {
          node.scalar = Value(Data(start, start + count));
        } else if (node.kind == 0x5) {
          if (std::any_of(start, start + count, [](std::uint8_t b) { return b >= 0x80; })) {
            return Error::badString;
          }
          node.scalar = Value(std::string(reinterpret_cast<const char*>(start), count));
        } else {
          auto text = readUtf16(start, count);
          if (!text) return text.error();
          node.scalar = Value(std::move(*text));
        }
        node.weight += count * unit;
        break;
      }
      case 0xA:
      case 0xD: {
        if (depth > limits.maxDepth) return Error::tooDeep;
        const auto counted = readCount(low, position);
        if (!counted) return counted.error();
        const std::uint64_t count = *counted;
        const std::uint64_t refs = node.kind == 0xD ? 2 : 1;
        if (count > (objectsEnd - position) / refWidth / refs) return Error::objectTruncated;
        if (!spend(count * refs * sizeof(std::uint64_t))) return Error::tooLarge;
        node.refs.resize(count * refs);
        for (std::uint64_t i = 0; i < count * refs; ++i) {
          node.refs[i] = readBigEndian(&bytes[position + i * refWidth], refWidth);
          if (node.refs[i] >= slots.size()) return Error::refOutOfRange;
        }
        std::size_t height = 0;
        for (std::uint64_t child : node.refs) {
          if (auto read = readNode(child, depth + 1); !read) return read;
          height = std::max(height, this->node(child).height);
          node.weight = saturatingAdd(node.weight, this->node(child).weight);
        }
        node.height = height + 1;
        if (node.kind == 0xD) {
          if (auto checked = checkKeys(node, count); !checked) return checked;
        }
        break;
      }
      default:
        return Error::unsupportedType;
    }
    node.state = Node::State::read;
    return {};
  }

  // Integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed, and of 16 bytes only
  // when the value fits a signed 64-bit integer.
  Result<std::int64_t, Error> readInteger(std::uint8_t low, std::uint64_t& position) {
    if (low > 4) return Error::badInteger;
    const std::uint64_t width = std::uint64_t{1} << low;
    if (objectsEnd - position < width) return Error::objectTruncated;
    const std::uint8_t* start = &bytes[position];
    position += width;
    if (width <= 8) {
      return static_cast<std::int64_t>(readBigEndian(start, width));
    }
    const std::uint64_t high = readBigEndian(start, 8);
    const std::uint64_t lowWord = readBigEndian(start + 8, 8);
    const bool fits = (high == 0 && lowWord >> 63 == 0) ||
                      (high == std::numeric_limits<std::uint64_t>::max() && lowWord >> 63 == 1);
    if (!fits) return Error::badInteger;
    return static_cast<std::int64_t>(lowWord);
  }

  // A length below 15 sits in the marker; 15 means an integer object follows with it.
  Result<std::uint64_t, Error> readCount(std::uint8_t low, std::uint64_t& position) {
    if (low != 0x0F) return std::uint64_t{low};
    if (position >= objectsEnd) return Error::objectTruncated;
    const std::uint8_t marker = bytes[position++];
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return Error::badInteger;
    const std::uint64_t width = std::uint64_t{1} << (marker & 0x0F);
    if (objectsEnd - position < width) return Error::objectTruncated;
    const std::uint64_t count = readBigEndian(&bytes[position], width);
    position += width;
    return count;
  }

  static Result<std::string, Error> readUtf16(const std::uint8_t* start, std::uint64_t units) {
    std::string text;
    text.reserve(units);
    for (std::uint64_t i = 0; i < units; ++i) {
      auto unit = static_cast<std::uint32_t>(readBigEndian(start + 2 * i, 2));
      if (unit >= 0xDC00 && unit <= 0xDFFF) return Error::badString;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 1 == units) return Error::badString;
        const auto next = static_cast<std::uint32_t>(readBigEndian(start + 2 * (i + 1), 2));
        if (next < 0xDC00 || next > 0xDFFF) return Error::badString;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
      appendUtf8(text, unit);
    }
    return text;
  }

  Result<void, Error> checkKeys(const Node& node, std::uint64_t count) {
    std::vector<std::string_view> keys;
    keys.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      const Node& key = this->node(node.refs[i]);
      if (key.kind != 0x5 && key.kind != 0x6) return Error::keyNotString;
      keys.push_back(*key.scalar.as<std::string>());
    }
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end()) return Error::duplicateKey;
    return {};
  }

  Value build(std::uint64_t ref) const {
    const Node& node = this->node(ref);
    if (node.kind == 0xA) {
      Array array;
      array.reserve(node.refs.size());
      for (std::uint64_t child : node.refs) array.push_back(build(child));
      return Value(std::move(array));
    }
    if (node.kind == 0xD) {
      const std::size_t count = node.refs.size() / 2;
      Dictionary dictionary;
      dictionary.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        dictionary.push_back(Member{*this->node(node.refs[i]).scalar.as<std::string>(),
                                    build(node.refs[count + i])});
      }
      return Value(std::move(dictionary));
    }
    return node.scalar;
  }

  std::span<const std::uint8_t> bytes;
  Limits limits;
  std::size_t offsetWidth = 0;
  std::size_t refWidth = 0;
  std::uint64_t top = 0;
  std::uint64_t objectsEnd = 0;
  const std::uint8_t* table = nullptr;
  std::vector<std::uint32_t> slots;  // per object: its node, or kUnread
  std::deque<Node> nodes;            // the objects reached, in the order they were reached
  std::uint64_t memorySpent = 0;
  std::uint64_t memoryBudget = 0;
};

// ---------------------------------------------------------------------------------------
// Encoding.

// The smallest of 1, 2, 4 and 8 bytes that holds `value`.
std::size_t widthFor(std::uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFF) return 4;
  return 8;
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Integers of 1, 2, 4 bytes hold non-negative values; negatives take 8 bytes.
void appendInteger(std::vector<std::uint8_t>& out, std::int64_t value) {
  const std::size_t width = value < 0 ? 8 : widthFor(static_cast<std::uint64_t>(value));
  out.push_back(static_cast<std::uint8_t>(0x10 | std::countr_zero(width)));
  appendBigEndian(out, static_cast<std::uint64_t>(value), width);
}

void appendMarker(std::vector<std::uint8_t>& out, std::uint8_t kind, std::size_t count) {
  if (count < 15) {
    out.push_back(static_cast<std::uint8_t>(kind << 4 | count));
  } else {
    out.push_back(static_cast<std::uint8_t>(kind << 4 | 0x0F));
    appendInteger(out, static_cast<std::int64_t>(count));
  }
}

// Encoded scalars are looked up by their bytes without making a string for each lookup.
struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view bytes) const noexcept {
    return std::hash<std::string_view>{}(bytes);
  }
};

class Encoder {
 public:
  Result<std::vector<std::uint8_t>, EncodingError> run(const Value& top) {
    scalars.reserve(256);
    flatten(top);
    if (failed) return EncodingError::stringNotUtf8;
    const std::size_t refWidth = widthFor(objects.size());
    std::vector<std::uint8_t> out(kHeader.begin(), kHeader.end());
    out.reserve(kHeader.size() + body.size() + refs.size() * refWidth + objects.size() * 8 +
                kTrailerSize);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects.size());
    for (const Object& object : objects) {
      offsets.push_back(out.size());
      out.insert(out.end(), body.begin() + object.start, body.begin() + object.end);
      for (std::size_t i = object.firstRef; i < object.endRef; ++i) {
        appendBigEndian(out, refs[i], refWidth);
      }
    }
    const std::uint64_t tableOffset = out.size();
    const std::size_t offsetWidth = widthFor(tableOffset);
    for (std::uint64_t offset : offsets) appendBigEndian(out, offset, offsetWidth);
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<std::uint8_t>(offsetWidth));
    out.push_back(static_cast<std::uint8_t>(refWidth));
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
  }

 private:
  // One object of the file: its marker and payload in `body`, and for a container its
  // references in `refs`, written out once the reference width is known.
  struct Object {
    std::size_t start = 0, end = 0;
    std::size_t firstRef = 0, endRef = 0;
  };

  // Containers get their number before their children, in depth-first order with all of a
  // dictionary's keys before its values; a scalar equal to an earlier one reuses its number.
  std::uint64_t flatten(const Value& value) {
    const auto* array = value.as<Array>();
    const auto* dictionary = value.as<Dictionary>();
    if (!array && !dictionary) return flattenScalar(value);
    const std::uint64_t ref = objects.size();
    objects.emplace_back();
    std::vector<std::uint64_t> children;
    if (array) {
      children.reserve(array->size());
      for (const Value& element : *array) children.push_back(flatten(element));
    } else {
      children.reserve(2 * dictionary->size());
      for (const Member& member : *dictionary) children.push_back(flattenString(member.key));
      for (const Member& member : *dictionary) children.push_back(flatten(member.value));
    }
    Object& object = objects[ref];
    object.start = body.size();
    appendMarker(body, array ? 0xA : 0xD, array ? array->size() : dictionary->size());
    object.end = body.size();
    object.firstRef = refs.size();
    refs.insert(refs.end(), children.begin(), children.end());
    object.endRef = refs.size();
    return ref;
  }

  std::uint64_t flattenString(const std::string& text) {
    scratch.clear();
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
      appendMarker(scratch, 0x5, text.size());
      scratch.insert(scratch.end(), text.begin(), text.end());
    } else {
      auto units = utf16FromUtf8(text);
      if (!units) {
        failed = true;
        return 0;
      }
      appendMarker(scratch, 0x6, units->size());
      for (std::uint16_t unit : *units) appendBigEndian(scratch, unit, 2);
    }
    return unique();
  }

  std::uint64_t flattenScalar(const Value& value) {
    if (const auto* text = value.as<std::string>()) return flattenString(*text);
    scratch.clear();
    if (const auto* b = value.as<bool>()) {
      scratch.push_back(*b ? 0x09 : 0x08);
    } else if (const auto* i = value.as<std::int64_t>()) {
      appendInteger(scratch, *i);
    } else if (const auto* d = value.as<DateValue>()) {
      scratch.push_back(0x33);
      appendBigEndian(scratch, std::bit_cast<std::uint64_t>(d->seconds), 8);
    } else if (const auto* data = value.as<Data>()) {
      appendMarker(scratch, 0x4, data->size());
      scratch.insert(scratch.end(), data->begin(), data->end());
    }
    return unique();
  }

  // The number of the scalar encoded in `scratch`: its bytes identify it exactly (type and
  // value), so an equal scalar met before keeps its number.
  std::uint64_t unique() {
    const std::string_view bytes(reinterpret_cast<const char*>(scratch.data()), scratch.size());
    if (const auto found = scalars.find(bytes); found != scalars.end()) return found->second;
    const std::uint64_t ref = objects.size();
    Object object;
    object.start = body.size();
    body.insert(body.end(), scratch.begin(), scratch.end());
    object.end = body.size();
    objects.push_back(object);
    scalars.emplace(std::string(bytes), ref);
    return ref;
  }

  std::vector<Object> objects;
  std::vector<std::uint8_t> body;
  std::vector<std::uint64_t> refs;
  std::vector<std::uint8_t> scratch;
  std::unordered_map<std::string, std::uint64_t, BytesHash, std::equal_to<>> scalars;
  bool failed = false;
};

}  // namespace

Decoded decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  return Decoder(bytes, limits).run();
}

Result<std::vector<std::uint8_t>, EncodingError> encode(const Value& value) {
  return Encoder().run(value);
}

}  // namespace dapplin::plist
