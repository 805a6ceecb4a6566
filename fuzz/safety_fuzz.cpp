#include <cstdio>
#include <cstdlib>

#include "checks.hpp"

// The first byte picks the dialect; the rest is the SQL text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string failure = zevrindb::fuzz::check_safety(text, zevrindb::fuzz::dialect_rules(data[0]));
  if (!failure.empty()) {
    std::fprintf(stderr, "safety: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
