// Text from outside (query strings) made into well-formed UTF-8.

#include <gtest/gtest.h>

#include <string>

#include "zevrindb/core/unicode.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::core {
namespace {

TEST(LossyUtf8Test, BadBytesBecomeReplacementCharacters) {
  const struct {
    std::string given;
    std::string kept;
  } cases[] = {
      {"", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                                  // cut off
      {"\xC3(", "\xEF\xBF\xBD("},                                                // not continued
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate, byte by byte
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // an overlong NUL
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
  };
  for (const auto& c : cases) {
    const std::string made = lossy_utf8(c.given);
    EXPECT_EQ(made, c.kept) << c.given;
    EXPECT_TRUE(is_valid_utf8(made)) << c.given;
  }
}

}  // namespace
}  // namespace zevrindb::core
