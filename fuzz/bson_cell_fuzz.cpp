#include <cstdio>
#include <cstdlib>

#include "bson_cell_checks.hpp"

// The whole input is one BSON document (its length field and closing zero are
// set by the check).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string failure = zevrindb::fuzz::check_bson_cells(bytes);
  if (!failure.empty()) {
    std::fprintf(stderr, "bson_cell: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
