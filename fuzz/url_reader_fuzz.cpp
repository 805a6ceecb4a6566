#include <cstdio>
#include <cstdlib>

#include "ai_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure =
      zevrindb::fuzz::check_url_reader(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "url_reader: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
