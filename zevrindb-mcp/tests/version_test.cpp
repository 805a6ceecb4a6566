/*
 * Checks how a version string as the discovery file states it is cleaned, reduced to its major and
 * minor numbers, and judged against the sidecar's own version.
 */
#include <gtest/gtest.h>

#include "zevrindb/mcp/discovery.hpp"

namespace zevrindb::mcp {
namespace {

TEST(Version, CompatibilityWithTheSidecarsOwnVersion) {
  struct Case {
    const char* desktop;  // as the discovery file states it
    VersionCompat expected;
  };
  // Patch, pre-release and build parts do not count: 1.4.7 matches 1.4.0, while 1.5.0 and 2.4.0 do
  // not.
  const Case cases[] = {
      {"1.4.7", VersionCompat::Compatible},
      {"1.4.0-beta.2", VersionCompat::Compatible},
      {"1.4+build.5", VersionCompat::Compatible},
      {" 1.4.0 ", VersionCompat::Compatible},
      {"1.5.0", VersionCompat::Mismatch},
      {"2.4.0", VersionCompat::Mismatch},
      {"dev", VersionCompat::NotComparable},
      {"1", VersionCompat::NotComparable},
      {"v1.4.0", VersionCompat::NotComparable},
      {"", VersionCompat::NotComparable},
      {"1.99999999999999999999", VersionCompat::NotComparable},  // past 64 bits
  };
  for (const auto& c : cases) {
    // Quoting the input keeps the empty and space-padded cases readable in a failure message.
    EXPECT_EQ(version_compat("1.4.0", sanitize_version(c.desktop)), c.expected) << '"' << c.desktop << '"';
  }
}

TEST(Version, MajorMinorReadsOnlyTheFirstTwoNumbers) {
  EXPECT_EQ(major_minor("1.4.7.9"), (std::pair<std::uint64_t, std::uint64_t>{1, 4}));
  EXPECT_EQ(major_minor("  10.20 "), (std::pair<std::uint64_t, std::uint64_t>{10, 20}));
  // An empty or non-numeric second part gives no result rather than a zero.
  EXPECT_EQ(major_minor("1..4"), std::nullopt);
  EXPECT_EQ(major_minor("1.x"), std::nullopt);
  EXPECT_EQ(major_minor("-1.4"), std::nullopt);
}

TEST(Version, SanitizeKeepsPermittedCharactersUpToThirtyTwo) {
  EXPECT_EQ(sanitize_version(" 1.4.0 "), "1.4.0");
  // Unpermitted bytes are dropped one by one, not treated as the end: the x after them survives.
  EXPECT_EQ(sanitize_version("1.4\x01\n.0\xC3\xA9_x"), "1.4.0x");
  const std::string long_version = "1.4.0-" + std::string(40, 'a');
  EXPECT_EQ(sanitize_version(long_version), long_version.substr(0, 32));
  // Leading spaces do not use up the limit of 32.
  EXPECT_EQ(sanitize_version("  " + long_version), long_version.substr(0, 32));
}

}  // namespace
}  // namespace zevrindb::mcp
