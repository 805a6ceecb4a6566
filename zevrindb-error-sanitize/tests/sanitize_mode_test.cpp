#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/error_sanitize/sanitize_mode.hpp"
#include "zevrindb/testing/child_output.hpp"

extern char** environ;

namespace zevrindb::error_sanitize {
namespace {

TEST(SanitizeModeValue, ReadsTheSwitch) {
  const std::pair<std::optional<std::string_view>, SanitizeMode::Value> cases[] = {
      {std::nullopt, SanitizeMode::Sanitized},
      {"", SanitizeMode::Sanitized},
      {"  \t", SanitizeMode::Sanitized},
      {" FALSE ", SanitizeMode::Sanitized},
      {"No", SanitizeMode::Sanitized},
      {"0", SanitizeMode::Sanitized},
      {"\u3000false\u00a0", SanitizeMode::Sanitized},  // Unicode blanks are trimmed too
      {"\xff", SanitizeMode::Sanitized},               // not UTF-8
      {"1", SanitizeMode::Raw},
      {"true", SanitizeMode::Raw},
      {"yes", SanitizeMode::Raw},
      {"on", SanitizeMode::Raw},
      {"off", SanitizeMode::Raw},
      {"n o", SanitizeMode::Raw},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(SanitizeMode::from_value(value), expected) << (value ? std::string(*value) : "<missing>");
  }
}

// Runs the probe with ZEVRINDB_RAW_ERRORS set (or removed) and returns its output.
std::string run_probe(std::optional<std::string> raw_errors) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("ZEVRINDB_RAW_ERRORS=")) env_text.emplace_back(*e);
  }
  if (raw_errors) env_text.push_back("ZEVRINDB_RAW_ERRORS=" + *raw_errors);
  return testing::run_for_output(ZEVRINDB_SANITIZE_MODE_PROBE, env_text);
}

TEST(SanitizeModeFromEnv, IsReadOnceAtTheFirstCall) {
  const std::string sanitized = "relation \"t\" does not exist\n";
  const std::string raw = "database error: relation \"t\" does not exist\n";
  EXPECT_EQ(run_probe(" FALSE "), sanitized + sanitized);
  EXPECT_EQ(run_probe(std::nullopt), sanitized + sanitized);
  EXPECT_EQ(run_probe("off"), raw + raw);
}

}  // namespace
}  // namespace zevrindb::error_sanitize
