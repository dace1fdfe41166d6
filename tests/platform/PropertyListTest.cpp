/*
 * Checks the binary property list reader and writer against files spelled out byte by byte. A
 * table row holds a Layout, whose build() gives the finished file; decode must then return the
 * expected Value or the expected Error. The writer is tested the other way round, by comparing
 * what encode returns with a built Layout, and several tests pass its output back through decode.
 * Another test measures peak memory while decoding files whose shared references stand for far
 * more than their own size. An object's place in the Layout is the number that references use, so
 * inserting one shifts the references to those after it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "Dapplin/platform/PropertyList.hpp"
#include "Dapplin/sizing/CacheFile.hpp"
#include "tests/support/CacheFileHelpers.hpp"
#include "tests/support/CountingAllocator.hpp"
#include "tests/support/ResultPrinting.hpp"

namespace dapplin {
namespace {

using plist::Array;
using plist::Data;
using plist::DateValue;
using plist::Dictionary;
using plist::Error;
using plist::Value;
using testing::ascii;
using testing::bigEndian;
using testing::Bytes;
using testing::concat;
using testing::Layout;

// Fixes the argument's type as std::int64_t, so a table can pass 255 or 4294967295 without the
// literal's own type choosing the Value constructor.
Value integer(std::int64_t i) { return Value(i); }
// Takes the bit pattern rather than a number, because a NaN payload or the sign of zero cannot be
// written reliably as a double literal.
Value date(std::uint64_t bits) { return Value(DateValue{std::bit_cast<double>(bits)}); }
// The parentheses matter: Bytes{count, byte} would be a list of two bytes instead of count copies
// of one.
Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

// Patches one trailer field of a finished file.
std::function<void(Bytes&)> setField(std::size_t fromEnd, std::uint64_t value, std::size_t width) {
  // The position is worked out when the patch runs, from the size of the finished file, so the
  // same distance from the end finds the field whatever objects come before it. Capturing by copy
  // lets the function outlive this call.
  return [=](Bytes& file) { testing::putBigEndian(file, file.size() - fromEnd, value, width); };
}

struct AcceptCase {
  const char* name;
  // Written in the order objects, offset width, reference width, number of the top object, patch
  // for the finished bytes; trailing parts may be left out. So {{...}, 1, 1, 1} makes object 1 the
  // top.
  Layout layout;
  Value expected;
  // Counts nested containers, the top one included: [[[]]] needs 3. Rows that are not about depth
  // keep 8, which is more than they use.
  std::size_t maxDepth = 8;
};

TEST(PropertyListDecode, AcceptsEachSupportedForm) {
  // Objects start with a marker byte whose high half is the type and whose low half is a size or
  // length. For integers the low half is a power of two, so 0x12 is followed by 4 bytes. For
  // strings and containers it is a count, and 0xF means that an integer object with the count
  // follows: 0x4F 0x10 0x14 starts 20 bytes of data. UTF-16 strings count code units, so 0x63
  // covers three units that here make two characters, one of them a surrogate pair.
  const AcceptCase cases[] = {
      {"1-byte integer is unsigned", {{{0x10, 0xFF}}}, integer(255)},
      {"2-byte integer is unsigned", {{{0x11, 0xFF, 0xFE}}}, integer(65534)},
      {"4-byte integer is unsigned", {{{0x12, 0xFF, 0xFF, 0xFF, 0xFF}}}, integer(4294967295)},
      {"8-byte integer is signed", {{concat({{0x13}, repeat(0xFF, 8)})}}, integer(-1)},
      {"16-byte integer that fits",
       {{concat({{0x14}, repeat(0, 8), {0x7F}, repeat(0xFF, 7)})}},
       integer(std::numeric_limits<std::int64_t>::max())},
      {"16-byte negative integer", {{concat({{0x14}, repeat(0xFF, 15), {0xFE}})}}, integer(-2)},
      {"false", {{{0x08}}}, Value(false)},
      {"true", {{{0x09}}}, Value(true)},
      {"date keeps its 8 bytes",
       {{concat({{0x33}, bigEndian(0x41C2051E34000001, 8)})}},
       date(0x41C2051E34000001)},
      {"date NaN payload and sign kept",
       {{concat({{0x33}, bigEndian(0xFFF8000000001234, 8)})}},
       date(0xFFF8000000001234)},
      {"date -0.0 kept",
       {{concat({{0x33}, bigEndian(0x8000000000000000, 8)})}},
       date(0x8000000000000000)},
      {"ASCII string", {{ascii("size")}}, Value("size")},
      {"UTF-16 string with a surrogate pair",
       {{{0x63, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00}}},
       Value("\xC3\xA9\xF0\x9F\x98\x80")},
      {"empty data", {{{0x40}}}, Value(Data{})},
      {"data with a length object",
       {{concat({{0x4F, 0x10, 0x14}, repeat(7, 20)})}},
       Value(Data(20, 7))},
      {"array sharing one child",
       {{{0xA2, 0x01, 0x01}, {0x10, 0x07}}},
       Value(Array{integer(7), integer(7)})},
      {"dictionary", {{{0xD1, 0x01, 0x02}, ascii("k"), {0x09}}}, Value(Dictionary{{"k", true}})},
      {"3-byte offsets and references",
       {{{0xA1, 0x00, 0x00, 0x01}, {0x10, 0x05}}, 3, 3},
       Value(Array{integer(5)})},
      {"8-byte offsets and references",
       {{concat({{0xA1}, bigEndian(1, 8)}), {0x10, 0x05}}, 8, 8},
       Value(Array{integer(5)})},
      {"unreachable objects are not read", {{{0x10, 0x01}, {0x00}, {0xFF}, {0x23}}}, integer(1)},
      {"top object other than 0", {{{0x10, 0x01}, {0x10, 0x02}}, 1, 1, 1}, integer(2)},
      {"nesting at the limit",
       {{{0xA1, 0x01}, {0xA1, 0x02}, {0xA0}}},
       Value(Array{Value(Array{Value(Array{})})}),
       3},
      {"object shared at a depth that fits",
       {{{0xA2, 0x01, 0x01}, {0xA1, 0x02}, {0xA0}}},
       Value(Array{Value(Array{Value(Array{})}), Value(Array{Value(Array{})})}),
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT leaves the whole test, so the rows after a refused one are not tried; the
    // trace names the row that stopped it.
    const plist::Decoded decoded = plist::decode(c.layout.build(), {.maxDepth = c.maxDepth});
    ASSERT_TRUE(decoded) << plist::describe(decoded.error());
    // The date rows need an equality that looks at bits. Compared as doubles, the NaN would differ
    // from itself, and -0.0 would equal 0.0 even if the sign had been lost.
    EXPECT_EQ(*decoded, c.expected);
  }
}

struct RejectCase {
  const char* name;
  Layout layout;
  Error expected;
  std::size_t maxDepth = 8;
};

TEST(PropertyListDecode, RejectsEveryDeviation) {
  // With widths of 1 this object gives a file of 43 bytes: 8 of header, 2 of object, 1 of offset
  // table and 32 of trailer. The table therefore starts at 10, and its single entry lies 33 bytes
  // from the end, which is where the offset rows patch. Cutting the file to 39 leaves it one byte
  // short of header plus trailer.
  const Bytes one = {0x10, 0x01};
  // 0x012C is 300, so the object takes 304 bytes and the table starts at 312. The only offset, 8,
  // would fit in one byte, but the table's own position does not, and that is what the row using
  // this is refused for.
  const Bytes bigData = concat({{0x4F, 0x11, 0x01, 0x2C}, repeat(0, 300)});
  // The highest object number is 255, which one byte can hold, yet a reference width of 1 is still
  // refused: the width has to be able to express the count, 256, and not just the last number.
  std::vector<Bytes> manyObjects(256, Bytes{0x08});
  // Several rows aim at arithmetic that wraps at 64 bits. A count of 2^61 with 8-byte offsets
  // gives a table size of 2^64, which wraps to 0, and 2^63 UTF-16 units double to 0 bytes in the
  // same way. The 16-byte integers with a bad high half have a low half of 0, so reading the low
  // half alone would accept them. In the row shared again too deep, object 1 fits at depth 2, but
  // through object 3 it sits at depth 3 and its child at depth 4, so having read it once is not
  // enough.
  const RejectCase cases[] = {
      {"shorter than header and trailer",
       {{one}, 1, 1, 0, [](Bytes& f) { f.resize(39); }},
       Error::tooShort},
      {"other header", {{one}, 1, 1, 0, [](Bytes& f) { f[7] = '1'; }}, Error::badHeader},
      {"offset width 0",
       {{one}, 1, 1, 0, setField(testing::kOffsetWidthAt, 0, 1)},
       Error::badWidths},
      {"offset width 9",
       {{one}, 1, 1, 0, setField(testing::kOffsetWidthAt, 9, 1)},
       Error::badWidths},
      {"reference width 0", {{one}, 1, 0}, Error::badWidths},
      {"no objects", {{one}, 1, 1, 0, setField(testing::kCountAt, 0, 8)}, Error::noObjects},
      {"top object past the count", {{one}, 1, 1, 1}, Error::topObjectOutOfRange},
      {"offset table inside the header",
       {{one}, 1, 1, 0, setField(testing::kTableAt, 8, 8)},
       Error::offsetTableOutsideFile},
      {"offset table in the trailer",
       {{one}, 1, 1, 0, setField(testing::kTableAt, 43, 8)},
       Error::offsetTableOutsideFile},
      {"offset table past the end of addressable space",
       {{one}, 1, 1, 0, setField(testing::kTableAt, ~std::uint64_t{0}, 8)},
       Error::offsetTableOutsideFile},
      {"offset table shorter than the count",
       {{one, one}, 1, 1, 0, setField(testing::kCountAt, 3, 8)},
       Error::lengthMismatch},
      {"count whose table size overflows",
       {{one}, 8, 1, 0, setField(testing::kCountAt, std::uint64_t{1} << 61, 8)},
       Error::lengthMismatch},
      {"bytes between the table and the trailer",
       {{one, one}, 1, 1, 0, setField(testing::kCountAt, 1, 8)},
       Error::lengthMismatch},
      {"reference width too small for 256 objects", {manyObjects, 2, 1}, Error::refWidthTooSmall},
      {"offset width too small for the table's position",
       {{bigData}, 1, 1},
       Error::offsetWidthTooSmall},
      {"offset into the header",
       {{one}, 1, 1, 0, [](Bytes& f) { f[f.size() - 33] = 7; }},
       Error::offsetOutsideObjects},
      {"offset at the table",
       {{one}, 1, 1, 0, [](Bytes& f) { f[f.size() - 33] = 10; }},
       Error::offsetOutsideObjects},
      {"reference past the count", {{{0xA1, 0x05}}}, Error::refOutOfRange},
      {"string longer than the object area", {{{0x55, 'a', 'b'}}}, Error::objectTruncated},
      {"data length near 2^64",
       {{concat({{0x4F, 0x13}, repeat(0xFF, 8)})}},
       Error::objectTruncated},
      {"UTF-16 length whose byte size overflows",
       {{concat({{0x6F, 0x13, 0x80}, repeat(0, 7)})}},
       Error::objectTruncated},
      {"integer cut off", {{{0x13, 0x00, 0x00}}}, Error::objectTruncated},
      {"date cut off", {{{0x33, 0x41, 0xC2}}}, Error::objectTruncated},
      {"references cut off", {{{0xAF, 0x10, 0x64, 0x00}}}, Error::objectTruncated},
      {"length marker cut off", {{{0x4F}}}, Error::objectTruncated},
      {"null", {{{0x00}}}, Error::unsupportedType},
      {"fill byte", {{{0x0F}}}, Error::unsupportedType},
      {"URL marker", {{{0x0C}}}, Error::unsupportedType},
      {"real", {{concat({{0x23}, repeat(0, 8)})}}, Error::unsupportedType},
      {"date with marker 0x32", {{concat({{0x32}, repeat(0, 4)})}}, Error::unsupportedType},
      {"UID", {{{0x80, 0x01}}}, Error::unsupportedType},
      {"set", {{{0xC0}}}, Error::unsupportedType},
      {"ordered set", {{{0xB0}}}, Error::unsupportedType},
      {"UTF-8 string marker", {{{0x71, 'a'}}}, Error::unsupportedType},
      {"integer of 32 bytes", {{concat({{0x15}, repeat(0, 32)})}}, Error::badInteger},
      {"16-byte integer above INT64_MAX",
       {{concat({{0x14}, repeat(0, 8), {0x80}, repeat(0, 7)})}},
       Error::badInteger},
      {"16-byte integer with a high word",
       {{concat({{0x14}, repeat(0, 7), {1}, repeat(0, 8)})}},
       Error::badInteger},
      {"16-byte negative below INT64_MIN",
       {{concat({{0x14}, repeat(0xFF, 8), repeat(0, 8)})}},
       Error::badInteger},
      {"length given by a 16-byte integer",
       {{concat({{0x4F, 0x14}, repeat(0, 16)})}},
       Error::badInteger},
      {"length given by a string", {{{0x4F, 0x51, 'a'}}}, Error::badInteger},
      {"ASCII byte 0x80", {{{0x51, 0x80}}}, Error::badString},
      {"lone high surrogate at the end", {{{0x61, 0xD8, 0x00}}}, Error::badString},
      {"lone low surrogate", {{{0x61, 0xDC, 0x00}}}, Error::badString},
      {"high surrogate before a letter", {{{0x62, 0xD8, 0x00, 0x00, 0x41}}}, Error::badString},
      {"integer key", {{{0xD1, 0x01, 0x02}, one, {0x09}}}, Error::keyNotString},
      {"data key", {{{0xD1, 0x01, 0x02}, {0x41, 'k'}, {0x09}}}, Error::keyNotString},
      {"array key", {{{0xD1, 0x01, 0x02}, {0xA0}, {0x09}}}, Error::keyNotString},
      {"duplicate key",
       {{{0xD2, 0x01, 0x01, 0x02, 0x02}, ascii("k"), {0x09}}},
       Error::duplicateKey},
      {"duplicate key in ASCII and UTF-16",
       {{{0xD2, 0x01, 0x02, 0x03, 0x03}, ascii("k"), {0x61, 0x00, 'k'}, {0x09}}},
       Error::duplicateKey},
      {"array containing itself", {{{0xA1, 0x00}}}, Error::cycle},
      {"two arrays containing each other", {{{0xA1, 0x01}, {0xA1, 0x00}}}, Error::cycle},
      {"dictionary containing itself", {{{0xD1, 0x01, 0x00}, ascii("k")}}, Error::cycle},
      {"nesting past the limit",
       {{{0xA1, 0x01}, {0xA1, 0x02}, {0xA1, 0x03}, {0xA0}}},
       Error::tooDeep,
       3},
      {"object read shallow, shared again too deep",
       {{{0xA2, 0x01, 0x03}, {0xA1, 0x02}, {0xA0}, {0xA1, 0x01}}},
       Error::tooDeep,
       3},
      {"a few shared objects expanding to megabytes",
       {{concat({{0xAF, 0x11, 0x00, 0xC8}, repeat(0x01, 200)}),
         concat({{0xAF, 0x11, 0x00, 0xC8}, repeat(0x02, 200)}),
         concat({{0x5F, 0x11, 0x03, 0xE8}, repeat('x', 1000)})},
        2},
       Error::tooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const plist::Decoded decoded = plist::decode(c.layout.build(), {.maxDepth = c.maxDepth});
    // Stops before error() is asked for on a result that holds a value.
    ASSERT_FALSE(decoded);
    // Comparing the descriptions makes a failure print two readable reasons instead of two enum
    // numbers.
    EXPECT_EQ(plist::describe(decoded.error()), plist::describe(c.expected));
  }
}

// An array of `count` references of `refWidth` bytes, each given by `ref(i)`.
Bytes arrayOf(std::size_t count, std::size_t refWidth,
              const std::function<std::uint64_t(std::size_t)>& ref) {
  // The count is written as a 4-byte integer after 0xAF even when it would fit in the marker, so
  // the start of the array is 6 bytes whatever the count. Two 3-byte references make an object of
  // 12 bytes.
  Bytes array = concat({{0xAF, 0x12}, bigEndian(count, 4)});
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes encoded = bigEndian(ref(i), refWidth);
    array.insert(array.end(), encoded.begin(), encoded.end());
  }
  return array;
}

// Runs every crafted file through decode with default options and compares the peak with the
// file's size. Whether a file is accepted or refused does not matter for the bound, only that both
// outcomes occur somewhere.
TEST(PropertyListDecode, MemoryStaysWithinASmallMultipleOfTheFile) {
  // Crafted files of about a megabyte that spend the expansion allowance, the reading
  // allowance, or both, in steps fine enough to come close to where they are refused;
  // accepted or refused, none may take more than this at its peak.
  constexpr std::size_t kMultiple = 30;
  // A fixed allowance on top of the multiple, so a file of 1 MiB may take 31 MiB.
  constexpr std::size_t kSlack = 1 << 20;
  constexpr std::size_t kDistinct = 100000;  // references to objects of their own
  struct Case {
    std::string name;
    Layout layout;
  };
  std::vector<Case> cases;
  // Widths that are not powers of two are included because the reader takes them, though the
  // writer does not produce them.
  for (const int width : {3, 4, 6, 8}) {
    // The top holds a megabyte of references to one integer, or to one array of references
    // to one integer, or to one data object.
    const std::size_t count = (1 << 20) / width;
    const auto refWidth = static_cast<std::uint8_t>(width);
    const auto top = arrayOf(count, width, [](std::size_t) { return 1; });
    const std::string widthName = " through references of " + std::to_string(width) + " bytes";
    cases.push_back({"one integer shared" + widthName, Layout({top, {0x10, 0x07}}, 4, refWidth)});
    for (std::size_t inner = 1; inner <= 3; ++inner) {
      // Here object 1 is the shared array and object 2 the integer, so a single reference in the
      // top array stands for one container and up to three integers.
      cases.push_back(
          {"one array of " + std::to_string(inner) + " shared" + widthName,
           Layout({top, arrayOf(inner, width, [](std::size_t) { return 2; }), {0x10, 0x07}}, 4,
                  refWidth)});
    }
    // The length is written in the single byte after 0x10, so this range could not go past 255
    // without a wider length object.
    for (std::size_t length = 16; length <= 112; length += 16) {
      cases.push_back({std::to_string(length) + " bytes of data shared" + widthName,
                       Layout({top, concat({{0x4F, 0x10, static_cast<std::uint8_t>(length)},
                                            Bytes(length, 7)})},
                              4, refWidth)});
    }
  }
  // 3 is the smallest width that works here: the offset table starts at 400014 or later, and the
  // references run up to 100000, both beyond what 2 bytes hold.
  for (const int offsetWidth : {3, 4, 5, 6, 8}) {
    for (const int refWidth : {3, 4}) {
      // Every reference reaches an object of its own, one byte long.
      std::vector<Bytes> objects{arrayOf(kDistinct, refWidth, [](std::size_t i) { return i + 1; })};
      // Keeps the array as object 0 and appends one-byte objects numbered 1 to kDistinct, which
      // are exactly the numbers its references give.
      objects.resize(kDistinct + 1, Bytes{0x08});
      cases.push_back({"distinct objects, offsets of " + std::to_string(offsetWidth) +
                           " and references of " + std::to_string(refWidth) + " bytes",
                       Layout(std::move(objects), static_cast<std::uint8_t>(offsetWidth),
                              static_cast<std::uint8_t>(refWidth))});
    }
  }
  for (std::size_t inner = 1; inner <= 8; ++inner) {
    // Both: distinct objects and, after them, references to a shared array.
    constexpr std::size_t kShare = 200000;
    // The first 100000 references go to objects 1 to 100000, the remaining 200000 to object
    // 100001, the shared array. That array in turn points at object 100002, the integer, so the
    // two push_back calls below must stay in this order.
    std::vector<Bytes> objects{arrayOf(kDistinct + kShare, 3, [](std::size_t i) {
      return i < kDistinct ? i + 1 : kDistinct + 1;
    })};
    objects.resize(kDistinct + 1, Bytes{0x08});
    objects.push_back(arrayOf(inner, 3, [](std::size_t) { return kDistinct + 2; }));
    objects.push_back({0x10, 0x07});
    cases.push_back({"distinct objects and a shared array holding " + std::to_string(inner),
                     Layout(std::move(objects), 4, 3)});
  }
  // Both have to become true by the end. If the reader's limits moved so far that every file fell
  // on one side, the memory bound would still hold but would no longer be tested near the point of
  // refusal.
  bool sawAccepted = false;
  bool sawRefused = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = c.layout.build();
    // Made after the file is built, so building it is not part of the measurement. The decoded
    // value is destroyed before the check below, which is why the peak is compared and not what is
    // still held.
    const testing::PeakAllocation peak;
    {
      const plist::Decoded decoded = plist::decode(file);
      (decoded ? sawAccepted : sawRefused) = true;
    }
    EXPECT_LE(peak.bytes(), kMultiple * file.size() + kSlack) << file.size() << " bytes";
  }
  EXPECT_TRUE(sawAccepted);
  EXPECT_TRUE(sawRefused);

  // The largest cache file the program writes is still read, with nothing shared and with
  // everything that can be shared.
  for (const bool alike : {false, true}) {
    SCOPED_TRACE(alike ? "entries alike" : "entries all different");
    FolderSizeCache::Entries entries;
    for (std::size_t i = 0; i < FolderSizeCache::entryLimit; ++i) {
      const auto n = static_cast<std::int64_t>(i);
      // The key comes from the index in both runs, so only sizes, flags and dates coincide when
      // entries are alike. Otherwise entry 2 gets 15838 bytes, true and a date of 800000003.0.
      entries[testing::keyNumber(i)] =
          FolderSizeCache::Entry{FolderSize{alike ? 4096 : n * 7919, alike ? false : n % 2 == 0},
                                 alike ? 800000000.0 : 800000000.0 + static_cast<double>(n) * 1.5};
    }
    const Bytes file = cachefile::encode(entries);
    const testing::PeakAllocation peak;
    EXPECT_TRUE(plist::decode(file));
    EXPECT_LE(peak.bytes(), kMultiple * file.size() + kSlack);
  }

  // What is accepted is accepted again once our writer has written it out, though that
  // gives every container an object of its own, a few bytes each.
  const Bytes shared =
      Layout({arrayOf(2000, 2, [](std::size_t) { return 1; }), {0xA0}}, 2, 2).build();
  const plist::Decoded decoded = plist::decode(shared);
  ASSERT_TRUE(decoded);
  // The 2000 references to one empty array become 2000 objects, each costing a reference, a marker
  // byte and an offset. That takes the file from 4051 bytes to roughly 10 KB, and the reader's
  // limits must still admit it.
  const auto written = plist::encode(*decoded);
  ASSERT_TRUE(written);
  EXPECT_TRUE(plist::decode(*written));
}

TEST(PropertyListDecode, ReasonsAreOneLineEach) {
  EXPECT_EQ(plist::describe(Error::offsetTableOutsideFile), "offset table outside the file");
  // Relies on tooLarge having the highest number and on there being no gaps below it. An error
  // added after it is not checked until this bound moves.
  for (int e = 0; e <= static_cast<int>(Error::tooLarge); ++e) {
    const auto text = plist::describe(static_cast<Error>(e));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string_view::npos);
  }
}

// The layout the platform's writer produces: containers numbered before their children,
// a dictionary's keys before its values, each scalar value once.
TEST(PropertyListEncode, WritesThePlatformLayout) {
  // Repeats the integer 1 and both keys across the two dictionaries, and gives the second
  // dictionary its keys in the opposite order, so the expected bytes show both sharing and order.
  const Value value(Array{
      Value(Data{1, 2}),
      Value(Dictionary{{"a", integer(1)}, {"b", true}}),
      integer(1),
      Value(Dictionary{{"b", false}, {"a", integer(1)}}),
  });
  // The top array refers to 1, 2, 5 and 7. Object 2 is the first dictionary, and its keys 3 and 4
  // and values 5 and 6 are numbered before the array's next element. That element, the integer 1,
  // is already object 5 and is reused. The second dictionary is object 7 and lists keys 4 and 3,
  // so b stays before a; only its false needs a new object, number 8.
  const Bytes expected = Layout{
      {
          {0xA4, 0x01, 0x02, 0x05, 0x07},
          {0x42, 0x01, 0x02},
          {0xD2, 0x03, 0x04, 0x05, 0x06},
          ascii("a"),
          ascii("b"),
          {0x10, 0x01},
          {0x09},
          {0xD2, 0x04, 0x03, 0x08, 0x05},
          {0x08},
      }}.build();
  EXPECT_EQ(plist::encode(value), expected);
}

TEST(PropertyListEncode, IntegerWidthFollowsTheValue) {
  struct Case {
    std::int64_t value;
    Bytes object;
  };
  // The boundaries lie at 255, 65535 and 4294967295 because the 1-, 2- and 4-byte forms are read
  // as unsigned. A negative number therefore needs all 8 bytes, even -1.
  const Case cases[] = {
      {0, {0x10, 0x00}},
      {255, {0x10, 0xFF}},
      {256, {0x11, 0x01, 0x00}},
      {65535, {0x11, 0xFF, 0xFF}},
      {65536, {0x12, 0x00, 0x01, 0x00, 0x00}},
      {4294967295, {0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4294967296, concat({{0x13}, bigEndian(4294967296, 8)})},
      {std::numeric_limits<std::int64_t>::max(), concat({{0x13, 0x7F}, repeat(0xFF, 7)})},
      {-1, concat({{0x13}, repeat(0xFF, 8)})},
      {std::numeric_limits<std::int64_t>::min(), concat({{0x13, 0x80}, repeat(0, 7)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(plist::encode(integer(c.value)), Layout{{c.object}}.build());
    // Reading the same bytes back shows that the chosen width does not change the value, above all
    // at the largest unsigned number of each width.
    EXPECT_EQ(plist::decode(Layout{{c.object}}.build()), integer(c.value));
  }
}

TEST(PropertyListEncode, LengthsOf15AndMoreFollowTheMarker) {
  // 15 is the first length that cannot stand in the marker, since a low half of 0xF announces a
  // separate length object. So 14 gives 0x5E alone and 15 gives 0x5F 0x10 0x0F.
  const std::string fifteen(15, 'x');
  EXPECT_EQ(plist::encode(Value(fifteen)),
            Layout{{concat({{0x5F, 0x10, 0x0F}, repeat('x', 15)})}}.build());
  EXPECT_EQ(plist::encode(Value(std::string(14, 'x'))),
            Layout{{concat({{0x5E}, repeat('x', 14)})}}.build());
  // Needs an offset width of 2, because the 304-byte object puts the table at 312.
  const Bytes data300 = Layout({concat({{0x4F, 0x11, 0x01, 0x2C}, repeat(1, 300)})}, 2).build();
  EXPECT_EQ(plist::encode(Value(Data(300, 1))), data300);
}

// Reference width grows with the object count, offset width with the offset table's
// position; both stay the smallest of 1, 2, 4 and 8 that fits.
TEST(PropertyListEncode, ReferenceAndOffsetWidthsAreTheSmallestThatFit) {
  struct Case {
    std::size_t elements;  // distinct integers in the top array
    std::size_t padding;   // bytes of one extra data element
    std::uint8_t offsetWidth, refWidth;
  };
  // The array is an object too, so 254 elements make 255 objects and fit references of 1 byte,
  // while 255 make 256 and need 2. With 254 elements the table already starts beyond 255, hence
  // the 2-byte offsets. Padding of 70000 passes 65535 and goes straight to 4, as 3 is not a width
  // the writer uses.
  const Case cases[] = {
      {1, 0, 1, 1},   {254, 0, 2, 1}, {255, 0, 2, 2},
      {1, 200, 1, 1}, {1, 300, 2, 1}, {1, 70000, 4, 1},
  };
  for (const auto& c : cases) {
    Array array;
    for (std::size_t i = 0; i < c.elements; ++i)
      array.push_back(integer(static_cast<std::int64_t>(i)));
    if (c.padding > 0) array.push_back(Value(Data(c.padding, 0)));
    const Value value(std::move(array));
    const auto file = plist::encode(value);
    ASSERT_TRUE(file);
    // The trailer field is read directly, since decode would accept a wider width than needed and
    // hide the difference.
    EXPECT_EQ((*file)[file->size() - testing::kOffsetWidthAt], c.offsetWidth)
        << c.elements << " elements, " << c.padding << " bytes";
    EXPECT_EQ((*file)[file->size() - testing::kRefWidthAt], c.refWidth)
        << c.elements << " elements, " << c.padding << " bytes";
    EXPECT_EQ(plist::decode(*file), value);
  }
}

TEST(PropertyListEncode, RoundTripsEveryType) {
  // Covers empty containers and strings, lengths on both sides of 15, a shared integer and a date
  // whose only set bit is the sign.
  const Value value(Array{
      Value(Dictionary{{"size", Value(Dictionary{{"bytes", integer(-5)}, {"incomplete", true}})},
                       {"date", date(0x41C2051E34000001)}}),
      Value("caf\xC3\xA9 \xF0\x9F\x98\x80"),
      Value(""),
      Value(Data(40, 9)),
      date(0x8000000000000000),
      date(0),
      Value(Array(20, integer(3))),
      Value(Dictionary{}),
  });
  const auto file = plist::encode(value);
  ASSERT_TRUE(file);
  const auto decoded = plist::decode(*file);
  ASSERT_TRUE(decoded) << plist::describe(decoded.error());
  EXPECT_EQ(*decoded, value);
  // Encoding the decoded value must give the same bytes, so nothing that affects the layout, such
  // as key order, may be lost in reading.
  EXPECT_EQ(plist::encode(*decoded), file);
}

TEST(PropertyListEncode, RefusesStringsThatAreNotUtf8) {
  // In order: a continuation byte on its own, a sequence cut short, an overlong slash, an encoded
  // surrogate, and U+110000, one past the last code point.
  for (const char* text : {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    SCOPED_TRACE(text);
    // The string sits inside an array, so the refusal has to come up from a nested value and make
    // the whole encoding fail.
    EXPECT_TRUE(plist::encode(Value(Array{Value(std::string(text))})) ==
                Unexpected(plist::EncodingError::stringNotUtf8));
  }
}

}  // namespace
}  // namespace dapplin
