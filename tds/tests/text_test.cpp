#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.hpp"

namespace {

std::vector<std::uint8_t> utf16le(std::u16string_view units, bool trailing_odd_byte = false) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  if (trailing_odd_byte) out.push_back('x');
  return out;
}

TEST(Utf16Text, ConvertsEveryKindOfUnitWhereverItStands) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"short ASCII", utf16le(u"note 1"), "note 1"},
      {"ASCII longer than the inline buffer", utf16le(u"note number 123456789"), "note number 123456789"},
      {"a NUL unit is ASCII too", utf16le(std::u16string_view(u"a\0b", 3)), std::string("a\0b", 3)},
      {"two-byte after ASCII", utf16le(u"caf\u00E9"), "caf\xC3\xA9"},
      {"three-byte first", utf16le(u"\u20AC 5"), "\xE2\x82\xAC 5"},
      {"a unit with a zero low byte", utf16le(u"\u0100"), "\xC4\x80"},
      {"surrogate pair after ASCII", utf16le(u"ok \U0001F600!"), "ok \xF0\x9F\x98\x80!"},
      {"lone high surrogate at the end", utf16le(u"a\xD83D"), "a\xEF\xBF\xBD"},
      {"high surrogate before a plain unit", utf16le(u"\xD83Dz"), "\xEF\xBF\xBDz"},
      {"lone low surrogate", utf16le(u"\xDE00q"), "\xEF\xBF\xBDq"},
      {"odd byte count after ASCII", utf16le(u"abc", true), "abc\xEF\xBF\xBD"},
      {"odd byte count alone", {0x41}, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(tds::detail::utf16le_to_utf8(c.bytes), c.utf8) << c.what;
}

}  // namespace
