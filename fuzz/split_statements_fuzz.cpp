#include <cstdio>
#include <cstdlib>

#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = zevrindb::fuzz::check_split(zevrindb::fuzz::decode_split_input(data, size));
  if (!failure.empty()) {
    std::fprintf(stderr, "split_statements: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
