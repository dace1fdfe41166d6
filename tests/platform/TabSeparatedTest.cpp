/*
 * Checks that a field of tab-separated output stays on one line and in one column, with control
 * characters and bytes that are not valid UTF-8 written as visible escapes.
 */
#include <gtest/gtest.h>

#include "Dapplin/platform/TabSeparated.hpp"

namespace dapplin {
namespace {

TEST(TabSeparated, EscapesWhatCouldSplitALineOrReachATerminal) {
  struct Case {
    const char* name;
    std::string text;
    std::string field;
  };
  // A backslash is doubled, so escaped text cannot be confused with text that already looked
  // escaped. The explicit length of 4 keeps the bytes after the NUL, and the literal is split
  // before 31m because those digits would otherwise extend the hex escape.
  const Case cases[] = {
      {"plain", "/home/me/Music", "/home/me/Music"},
      {"empty", "", ""},
      {"backslash", "a\\b", "a\\\\b"},
      {"tab", "a\tb", "a\\tb"},
      {"newline", "a\nb", "a\\nb"},
      {"carriage return", "a\rb", "a\\rb"},
      {"escape sequence", "\x1b[2J", "\\x1b[2J"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"UTF-8 stays", "Caf\xc3\xa9 \xe2\x89\xa5 \xf0\x9f\x93\x81",
       "Caf\xc3\xa9 \xe2\x89\xa5 \xf0\x9f\x93\x81"},
      {"a C1 control in UTF-8",
       "a\xc2\x9b"
       "31m",
       "a\\xc2\\x9b31m"},
      {"not UTF-8", "a\xff\xc3(", "a\\xff\\xc3("},
      {"cut short", "a\xe2\x89", "a\\xe2\\x89"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"an escaped form is itself escaped", "\\x41", "\\\\x41"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tabSeparatedField(c.text), c.field);
  }
}

}  // namespace
}  // namespace dapplin
