/*
 * Checks the conversion of UTF-16LE and code page bytes to UTF-8. Each conversion has two forms,
 * one that returns a new string and one that writes into a string passed in, and both must give
 * the same text. The second form runs over several earlier contents, so leftovers or appended text
 * would show. The cases concentrate on where an ASCII run ends and on malformed input, which must
 * yield U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.hpp"

namespace {

// Writes the low byte first, so U+20AC becomes AC 20. The optional extra byte leaves half a unit
// at the end, which must come out as one U+FFFD (EF BF BD).
std::vector<std::uint8_t> utf16le(std::u16string_view units, bool trailing_odd_byte = false) {
  std::vector<std::uint8_t> out;
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  if (trailing_odd_byte) out.push_back('x');
  return out;
}

struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::string utf8;
};

// A letter after a \x escape must not be a hex digit, or the literal would absorb it; z and q are
// not. The text with a NUL needs an explicit length, as it would otherwise end at the NUL. U+1F600
// is the pair D83D DE00 and gives F0 9F 98 80, while either half alone gives U+FFFD.
std::vector<Case> utf16_cases() {
  return {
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
      {"a high byte only in the last unit", utf16le(u"abcdefghijklmnopq\u0171"), "abcdefghijklmnopq\xC5\xB1"},
      {"an ASCII-looking low byte above 0x7F", utf16le(u"ab\u00FF"), "ab\xC3\xBF"},
  };
}

// What a reused string held before: longer, shorter, non-ASCII, inline or not.
const char* const kBefore[] = {"", "x", "a previous text much longer than the inline buffer, \xC3\xBC", "\xE6\x9D\xB1"};

TEST(Utf16Text, ConvertsEveryKindOfUnitWhereverItStands) {
  for (const Case& c : utf16_cases()) {
    EXPECT_EQ(tds::detail::utf16le_to_utf8(c.bytes), c.utf8) << c.what;
    for (const char* before : kBefore) {
      // A fresh copy for each run, since the conversion overwrites it.
      std::string reused = before;
      tds::detail::utf16le_to_utf8(c.bytes, reused);
      EXPECT_EQ(reused, c.utf8) << c.what << " over '" << before << "'";
    }
  }
}

TEST(CodePageText, ConvertsIntoFreshAndReusedStrings) {
  struct CodePageCase {
    const char* what;
    std::uint32_t codepage;
    std::string bytes;
    std::string utf8;
  };
  // Code page 65001 is UTF-8, so valid input passes unchanged and a cut sequence becomes U+FFFD.
  // The literal is split before "e" because \x9F would otherwise take that letter as another hex
  // digit.
  const CodePageCase cases[] = {
      {"empty", 1252, "", ""},
      {"ASCII", 1252, "C0042", "C0042"},
      {"ASCII longer than the inline buffer", 1252, "code number 123456789", "code number 123456789"},
      {"Latin-1 range", 1252, "caf\xE9", "caf\xC3\xA9"},
      {"Windows-1252 only", 1252, "\x80 5", "\xE2\x82\xAC 5"},
      {"high byte last after a long ASCII run", 1252, "abcdefghijklmnopqrstuvwxyz\xFC",
       "abcdefghijklmnopqrstuvwxyz\xC3\xBC"},
      {"UTF-8 collation", 65001,
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr\xC3\xBC\xC3\x9F"
       "e"},
      {"broken UTF-8", 65001, "a\xC3", "a\xEF\xBF\xBD"},
      {"Cyrillic code page", 1251, "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},
  };
  for (const CodePageCase& c : cases) {
    // Only a view of the case's string, with its length taken from size().
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(tds::detail::codepage_to_utf8(c.codepage, bytes), c.utf8) << c.what;
    for (const char* before : kBefore) {
      std::string reused = before;
      tds::detail::codepage_to_utf8(c.codepage, bytes, reused);
      EXPECT_EQ(reused, c.utf8) << c.what << " over '" << before << "'";
    }
  }
}

}  // namespace
