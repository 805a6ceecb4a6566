// libFuzzer target of the AWS event-stream decoder (see event_stream_checks.hpp).

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "event_stream_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem =
      zevrindb::fuzz::check_event_stream(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
