#include <cstdio>
#include <cstdlib>

#include "mql_checks.hpp"

// The whole input is the statement text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string failure = zevrindb::fuzz::check_mql(text);
  if (!failure.empty()) {
    std::fprintf(stderr, "mql: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
