// libFuzzer target of the tds client's type-info and value reader (see tds_checks.hpp).

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tds_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem =
      zevrindb::fuzz::check_tds_type_info(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "tds_type_info: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
