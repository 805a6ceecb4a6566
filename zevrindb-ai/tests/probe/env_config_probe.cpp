// Reads the AI configuration from its own process environment and prints it
// without secrets.

#include <cstdio>

#include "describe_config.hpp"

int main() {
  const std::string text = zevrindb::ai::testing::describe(zevrindb::ai::AIConfig::from_env());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
