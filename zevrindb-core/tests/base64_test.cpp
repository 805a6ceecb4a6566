#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/base64.hpp"

namespace zevrindb::core {
namespace {

// Python's base64.b64encode of bytes 0, 1, 2, ... gives the same texts; the
// fixed cases below come from RFC 4648 section 10.
TEST(Base64Test, RoundTripsEveryLengthUpToAHundred) {
  for (std::size_t n = 0; n <= 100; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 255);
    const std::string text = base64::encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64::decode(text), bytes) << n;
  }
  const std::pair<std::string, std::string> rfc[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, text] : rfc) {
    EXPECT_EQ(base64::encode(plain), text);
    const auto decoded = base64::decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64Test, RefusesEveryNonCanonicalText) {
  const char* refused[] = {
      "YQ",        // padding missing
      "YR==",      // trailing bits not zero
      "YWI=x",     // length not a multiple of four
      "YWJ=",      // trailing bits not zero (two bytes)
      "YQ==\n",    // white space
      "YW Jj",     // embedded blank
      "-_==",      // URL-safe alphabet
      "YQ==YWJj",  // padding before the end
      "Y===",      // three padding characters
      "====",     "=QQQ",
  };
  for (const char* text : refused) EXPECT_FALSE(base64::decode(text)) << text;
  EXPECT_FALSE(base64::decode(std::string_view("YWJj\0\0\0\0", 8)));
}

}  // namespace
}  // namespace zevrindb::core
