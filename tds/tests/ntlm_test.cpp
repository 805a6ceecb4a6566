/*
 * Compares MD4, the NTLMv2 key and proof, and the splitting of login names with fixed known
 * answers, without opening a connection. The functions under test return raw bytes, which are
 * turned into lower-case hex to match the expected text. The key derived from password, user and
 * domain goes into the proof together with the server bytes and the client blob, so a wrong key
 * breaks both checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md4.hpp"
#include "ntlm.hpp"

namespace {

std::string hex(std::span<const std::uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The high half goes first and leading zeros stay: 0x0c becomes "0c", so every byte takes two
  // characters.
  for (auto c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Md4, MatchesTheRfcVectors) {
  // The empty input hashes padding alone, and the 80 digits exceed MD4's 64-byte block, so
  // chaining between blocks is covered too.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const auto& [input, digest] : cases) EXPECT_EQ(hex(tds::detail::md4(bytes(input))), digest) << input;
}

// The NTLMv2 example of MS-NLMP 4.2.4: user "User", domain "Domain", password "Password".
TEST(Ntlm, ReproducesTheDocumentedV2Example) {
  const auto key = tds::detail::ntowf_v2("Password", "User", "Domain");
  EXPECT_EQ(hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");

  const std::array<std::uint8_t, 8> server{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  std::array<std::uint8_t, 8> client{};
  client.fill(0xaa);
  const std::vector<std::uint8_t> info = {0x02, 0x00, 0x0c, 0x00, 'D',  0,    'o',  0,    'm',  0,    'a',  0,
                                          'i',  0,    'n',  0,    0x01, 0x00, 0x0c, 0x00, 'S',  0,    'e',  0,
                                          'r',  0,    'v',  0,    'e',  0,    'r',  0,    0x00, 0x00, 0x00, 0x00};
  // The zero and the constant client bytes make the blob the same on every run, so the proof can
  // be compared with one fixed value.
  const auto blob = tds::detail::ntlm_v2_blob(0, client, info);
  EXPECT_EQ(hex(tds::detail::ntlm_v2_proof(key, server, blob)), "68cd0ab851e51c96aabc927bebef6a1c");
}

// A name without a backslash yields an empty domain, and later backslashes remain part of the
// user.
TEST(Ntlm, SplitsTheUserAtTheFirstBackslash) {
  const auto a = tds::detail::split_ntlm_user("CORP\\alice");
  EXPECT_EQ(a.domain, "CORP");
  EXPECT_EQ(a.user, "alice");
  const auto b = tds::detail::split_ntlm_user("CORP\\eng\\bob");
  EXPECT_EQ(b.domain, "CORP");
  EXPECT_EQ(b.user, "eng\\bob");
  const auto c = tds::detail::split_ntlm_user("carol");
  EXPECT_EQ(c.domain, "");
  EXPECT_EQ(c.user, "carol");
}

}  // namespace
